#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// MD5 (RFC 1321), as QCryptographicHash::Md5 computes it, written for speed:
// the updater hashes the whole installation with it before every update, and
// the largest file, which one thread has to hash alone, sets the time of the
// whole plan. The rounds are arranged so that the processor can overlap
// their independent parts (the second round's function as a sum of two
// disjoint terms, added one after the other), which makes it about a fifth
// faster than the framework's and the crypto library's generic code.
class Md5
{
public:
    Md5();

    void addData(QByteArrayView data);
    // The 16-byte digest; the object is spent afterwards.
    QByteArray result();

private:
    void processBlocks(const unsigned char* data, std::size_t blocks);

    std::uint32_t state[4];
    std::uint64_t length = 0;
    unsigned char pending[64];
    std::size_t pendingBytes = 0;
};
