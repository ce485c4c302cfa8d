#pragma once

#include <QByteArray>
#include <QString>

#include "crypto/crypt_exception.h"

// The public half of a key pair, loaded from a key file, for a checking
// side other than the updater (which builds its key in): the signatures it
// checks are checked exactly as the updater checks the product ini's
// (CheckSigFunc::verifiesUnder()).
//
// A private key file is refused: it would verify as well, but the machines
// that check the mirrors have no business holding it.
class VerifyingKey
{
public:
    // Throws crypt_exception when the file cannot be read, is larger than a
    // key file, holds no key, or holds a private key; the message names
    // the file.
    explicit VerifyingKey(const QString& keyFile);

    // Whether `signature` (a .sig file's bytes) signs `data`.
    bool verifies(const QByteArray& data, const QByteArray& signature) const;

private:
    QByteArray block;
};
