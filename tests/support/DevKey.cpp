#include "DevKey.h"

#include "crypto/SigningKey.h"

#include <QFile>

namespace DevKey {

namespace {

// The private half of the key a build trusts in place of the development
// one, when the one running the tests has it: the signing tests then run
// with it instead of skipping.
QString givenPrivateKey()
{
    if (UPDATER_TRUSTS_DEV_KEY != 0)
        return QString();
    return qEnvironmentVariable("UPDATER_TEST_PRIVATE_KEY");
}

} // namespace

QString privateKeyPath()
{
    const QString given = givenPrivateKey();
    return given.isEmpty() ? QStringLiteral(UPDATER_DEV_PRIVATE_KEY) : given;
}

QString publicKeyPath()
{
    return givenPrivateKey().isEmpty() ? QStringLiteral(UPDATER_DEV_PUBLIC_KEY)
                                       : QStringLiteral(UPDATER_TRUSTED_PUBLIC_KEY);
}

bool isTrusted()
{
    return UPDATER_TRUSTS_DEV_KEY != 0 || !givenPrivateKey().isEmpty();
}

QByteArray sign(const QByteArray& data)
{
    return SigningKey(privateKeyPath()).sign(data);
}

// False covers file errors only; an exception from sign() passes through before the .sig file is
// opened.
bool signFile(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = sign(in.readAll());
    QFile out(path + QStringLiteral(".sig"));
    return out.open(QIODevice::WriteOnly) && out.write(signature) == signature.size();
}

} // namespace DevKey
