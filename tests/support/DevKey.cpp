/*
 * Gives the development key paths and trust flag set by build macros, and signs data or files with
 * the private key.
 */
#include "DevKey.h"

#include "crypto/SigningKey.h"

#include <QFile>

namespace DevKey {

QString privateKeyPath()
{
    return QStringLiteral(UPDATER_DEV_PRIVATE_KEY);
}

QString publicKeyPath()
{
    return QStringLiteral(UPDATER_DEV_PUBLIC_KEY);
}

bool isTrusted()
{
    return UPDATER_TRUSTS_DEV_KEY != 0;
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
