/*
 * Loads a private key once and signs with it as often as needed. The constructor either ends with
 * a usable private key or throws, so the signing methods do not check it again. sign() hashes its
 * data with SHA-1 and passes the digest to signDigest().
 */
#include "crypto/SigningKey.h"

#include "crypto/RsaHelpers.h"

#include <QFile>

#include <cerrno>
#include <cstring>

SigningKey::SigningKey(const QString& keyFile)
    : key(std::make_unique<Rsa_key>())
{
    const QByteArray path = QFile::encodeName(keyFile);
    // load_key() cannot tell a missing key file from a broken one.
    if (FILE* f = std::fopen(path.constData(), "rb"))
        std::fclose(f);
    else
        throw crypt_exception("cannot read key file " + path.toStdString() + ": " +
                              std::strerror(errno));
    crypt_init();
    try {
        load_key(key.get(), path.constData());
    } catch (const crypt_exception& e) {
        throw crypt_exception(path.toStdString() + " is not a valid key file (" + e.what() + ")");
    }
    // The destructor does not run when a constructor throws, and unique_ptr frees only the struct,
    // so the numbers inside it are released by hand.
    if (key->type != PK_PRIVATE) {
        rsa_free(key.get());
        throw crypt_exception(path.toStdString() +
                              " is a public key; signing needs the private key");
    }
}

SigningKey::~SigningKey()
{
    rsa_free(key.get());
}

QByteArray SigningKey::signDigest(const QByteArray& sha1) const
{
    // Room for 512 bytes, while a key of KEY_SIZE_BYTES gives 128; length is then lowered to the
    // actual size.
    unsigned char signature[KEY_SIZE_BYTES * 4];
    unsigned long length = sizeof signature;
    sign_hash(key.get(), reinterpret_cast<const unsigned char*>(sha1.constData()),
              static_cast<unsigned long>(sha1.size()), signature, &length);
    return QByteArray(reinterpret_cast<const char*>(signature), int(length));
}

QByteArray SigningKey::sign(const QByteArray& data) const
{
    QByteArray digest(int(SHA1_SIZE), Qt::Uninitialized);
    hash_msg(reinterpret_cast<const unsigned char*>(data.constData()),
             static_cast<unsigned long>(data.size()),
             reinterpret_cast<unsigned char*>(digest.data()));
    return signDigest(digest);
}
