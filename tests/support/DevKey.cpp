#include "DevKey.h"

#include "crypto/RsaHelpers.h"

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
    crypt_init();
    Rsa_key key;
    load_key(&key, QFile::encodeName(privateKeyPath()).constData());
    unsigned char signature[512];
    unsigned long length = sizeof signature;
    try {
        sign_msg(&key, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()), signature, &length);
    } catch (...) {
        rsa_free(&key);
        throw;
    }
    rsa_free(&key);
    return QByteArray(reinterpret_cast<const char*>(signature), int(length));
}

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
