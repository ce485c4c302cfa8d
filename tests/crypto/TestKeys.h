#pragma once

#include "DevKey.h"

#include <QByteArray>
#include <QString>

// Files and keys the crypto tests share: the build tree's development key
// pair and small file helpers. Functions that touch keys throw
// crypt_exception like the helpers they wrap.
class TestKeys
{
public:
    static QString devPrivateKeyPath() { return DevKey::privateKeyPath(); }
    static QString devPublicKeyPath() { return DevKey::publicKeyPath(); }
    // Whether PUBLIC_KEY is the development public key, so that files signed
    // with the development private key pass the updater's check.
    static bool buildTrustsDevKey() { return DevKey::isTrusted(); }

    // A signature of `data` made with the development private key.
    static QByteArray signWithDevKey(const QByteArray& data) { return DevKey::sign(data); }
    // verify_msg() under the key in a key file.
    static bool verifyWithKeyFile(const QString& keyFile, const QByteArray& data,
                                  const QByteArray& signature);

    // The length of the DER object at the start of `block`, or -1 when it
    // does not start with a SEQUENCE.
    static int derLength(const QByteArray& block);
    // The DER object at the start of a key block, without the padding.
    static QByteArray stripPadding(const QByteArray& block);

    static QByteArray read(const QString& path);
    static bool write(const QString& path, const QByteArray& data);

    static const unsigned char* bytes(const QByteArray& data)
    {
        return reinterpret_cast<const unsigned char*>(data.constData());
    }
    static unsigned long length(const QByteArray& data)
    {
        return static_cast<unsigned long>(data.size());
    }
};
