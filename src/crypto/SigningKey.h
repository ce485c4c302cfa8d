#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct Rsa_key;

// The private half of a key pair, loaded from a key file, for the signing
// side: the tools that publish releases and the tests that play a vendor.
// The updater itself only ever verifies.
class SigningKey
{
public:
    // Throws crypt_exception when the file cannot be read, holds no key, or
    // holds only a public key; the message names the file.
    explicit SigningKey(const QString& keyFile);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The .sig content for `data`.
    QByteArray sign(const QByteArray& data) const;
    // The .sig content for a SHA-1 digest, for callers that hash in pieces.
    QByteArray signDigest(const QByteArray& sha1) const;

private:
    std::unique_ptr<Rsa_key> key;
};
