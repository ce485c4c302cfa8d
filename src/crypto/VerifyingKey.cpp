#include "crypto/VerifyingKey.h"

#include "crypto/CheckSigFunc.h"
#include "crypto/RsaHelpers.h"

#include <QCryptographicHash>
#include <QFile>

#include <string>

namespace {

std::string named(const QString& keyFile)
{
    return QFile::encodeName(keyFile).toStdString();
}

} // namespace

VerifyingKey::VerifyingKey(const QString& keyFile)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw crypt_exception("cannot read key file " + named(keyFile) + ": " +
                              file.errorString().toStdString());
    // A key file is one block; anything larger is not one, and is not read.
    block = file.read(qint64(KEY_FILE_SIZE) + 1);
    if (block.size() > qsizetype(KEY_FILE_SIZE))
        throw crypt_exception(named(keyFile) + " is not a key file (larger than " +
                              std::to_string(KEY_FILE_SIZE) + " bytes)");
    crypt_init();
    Rsa_key key;
    try {
        load_key(&key, reinterpret_cast<const unsigned char*>(block.constData()),
                 static_cast<unsigned long>(block.size()));
    } catch (const crypt_exception& e) {
        throw crypt_exception(named(keyFile) + " is not a valid key file (" + e.what() + ")");
    }
    const bool isPrivate = key.type == PK_PRIVATE;
    rsa_free(&key);
    if (isPrivate)
        throw crypt_exception(named(keyFile) +
                              " is a private key; checking needs only the public key, and the "
                              "private one should stay on the signing machine");
}

bool VerifyingKey::verifies(const QByteArray& data, const QByteArray& signature) const
{
    const QByteArray sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    return CheckSigFunc::verifiesUnder(reinterpret_cast<const unsigned char*>(block.constData()),
                                       static_cast<unsigned long>(block.size()), sha1, signature);
}
