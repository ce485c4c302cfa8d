/*
 * Verifies signatures with a key loaded from disk, measures the DER object at the start of a
 * padded key block, and reads and writes whole files for the crypto tests.
 */
#include "TestKeys.h"

#include "crypto/RsaHelpers.h"

#include <QFile>

bool TestKeys::verifyWithKeyFile(const QString& keyFile, const QByteArray& data,
                                 const QByteArray& signature)
{
    Rsa_key key;
    load_key(&key, QFile::encodeName(keyFile).constData());
    bool valid = false;
    try {
        valid = verify_msg(&key, bytes(data), length(data), bytes(signature), length(signature));
    } catch (...) {
        // The key is freed on both ways out, and the exception still reaches the caller.
        rsa_free(&key);
        throw;
    }
    rsa_free(&key);
    return valid;
}

int TestKeys::derLength(const QByteArray& block)
{
    if (block.size() < 2 || quint8(block[0]) != 0x30)
        return -1;
    const int first = quint8(block[1]);
    if (first < 0x80)
        return 2 + first;
    if (first == 0x81 && block.size() >= 3)
        return 3 + quint8(block[2]);
    // Two length bytes, high byte first: 30 82 02 5D gives 4 + 2 * 256 + 93 = 609.
    if (first == 0x82 && block.size() >= 4)
        return 4 + quint8(block[2]) * 256 + quint8(block[3]);
    return -1;
}

QByteArray TestKeys::stripPadding(const QByteArray& block)
{
    const int length = derLength(block);
    return length < 0 ? QByteArray() : block.left(length);
}

QByteArray TestKeys::read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads like an empty one, so callers test for an empty result.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool TestKeys::write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}
