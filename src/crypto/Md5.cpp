/*
 * Computes MD5 incrementally over input that may arrive in pieces of whatever length. addData()
 * cuts the stream into 64-byte blocks and processBlocks() folds each into the four state words.
 * Bytes that do not fill a block wait in pending for the next call, so the way the input is split
 * does not change the digest. result() sends the padding through addData() as well, then writes
 * out the state words.
 */
#include "crypto/Md5.h"

#include <algorithm>
#include <cstring>

namespace {

using u32 = std::uint32_t;

inline u32 rotl(u32 x, int s)
{
    // s must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the rounds
    // use 4 to 23.
    return (x << s) | (x >> (32 - s));
}

inline u32 loadLittleEndian(const unsigned char* p)
{
    // Assembling the word from bytes gives the same value on each byte order and needs no
    // alignment of p: 01 02 03 04 becomes 0x04030201.
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

// One step of each round: a = b + ((a + f(b, c, d) + w + k) <<< s).
inline void stepF(u32& a, u32 b, u32 c, u32 d, u32 w, u32 k, int s)
{
    // Takes the bit of c where b is 1 and that of d where b is 0, without needing ~b. With b =
    // 1100, c = 1010 and d = 0110, c ^ d is 1100, the mask with b leaves 1100, and the xor with d
    // gives 1010.
    a += (d ^ (b & (c ^ d))) + w + k;
    a = rotl(a, s) + b;
}

// (b & d) | (c & ~d): the two terms never share a bit, so they are added,
// and the one that does not wait for b goes first.
inline void stepG(u32& a, u32 b, u32 c, u32 d, u32 w, u32 k, int s)
{
    a += (c & ~d) + w + k;
    a += b & d;
    a = rotl(a, s) + b;
}

inline void stepH(u32& a, u32 b, u32 c, u32 d, u32 w, u32 k, int s)
{
    a += (b ^ c ^ d) + w + k;
    a = rotl(a, s) + b;
}

inline void stepI(u32& a, u32 b, u32 c, u32 d, u32 w, u32 k, int s)
{
    a += (c ^ (b | ~d)) + w + k;
    a = rotl(a, s) + b;
}

void putLittleEndian(unsigned char* p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

Md5::Md5()
    : state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}
{}

void Md5::addData(QByteArrayView data)
{
    // An empty view may have no data pointer at all.
    if (data.isEmpty())
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t size = std::size_t(data.size());
    length += size;
    if (pendingBytes > 0) {
        // Tops up the waiting block first. With 10 bytes pending and 100 arriving, 54 complete the
        // block and 46 go on to the code below.
        const std::size_t take = std::min(size, sizeof pending - pendingBytes);
        std::memcpy(pending + pendingBytes, bytes, take);
        pendingBytes += take;
        bytes += take;
        size -= take;
        if (pendingBytes < sizeof pending)
            return;
        processBlocks(pending, 1);
        pendingBytes = 0;
    }
    // Full blocks are hashed straight from the caller's buffer. Of 200 bytes, three blocks take
    // 192 and the last 8 are kept in pending.
    processBlocks(bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
    std::memcpy(pending, bytes, size);
    pendingBytes = size;
}

QByteArray Md5::result()
{
    // Must be taken before the padding goes through addData(), which adds to length too. A bit
    // count beyond 64 bits wraps, as MD5 defines it.
    const std::uint64_t bits = length * 8;
    unsigned char tail[128] = {0x80};
    // Pads to 8 bytes short of a block end, leaving room for the bit count. With 3 bytes pending
    // the padding is 53, and 3 + 53 + 8 = 64. With 60 pending the count no longer fits, so the
    // padding is 60 and the total 128, two blocks.
    const std::size_t padding = (pendingBytes < 56 ? 56 : 120) - pendingBytes;
    for (int i = 0; i < 8; ++i)
        tail[padding + std::size_t(i)] = static_cast<unsigned char>(bits >> (8 * i));
    // This ends exactly on a block boundary, so nothing stays pending and state holds the final
    // words.
    addData(QByteArrayView(reinterpret_cast<const char*>(tail), qsizetype(padding + 8)));
    QByteArray digest(16, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        putLittleEndian(reinterpret_cast<unsigned char*>(digest.data()) + 4 * i, state[i]);
    return digest;
}

void Md5::processBlocks(const unsigned char* data, std::size_t blocks)
{
    u32 a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; blocks > 0; --blocks, data += 64) {
        u32 w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = loadLittleEndian(data + 4 * i);
        u32 a = a0, b = b0, c = c0, d = d0;

        // Each step changes only its first argument. The roles shift by one variable per step and
        // return to the start after four, so the order of the calls is part of the algorithm.
        stepF(a, b, c, d, w[0], 0xd76aa478u, 7);
        stepF(d, a, b, c, w[1], 0xe8c7b756u, 12);
        stepF(c, d, a, b, w[2], 0x242070dbu, 17);
        stepF(b, c, d, a, w[3], 0xc1bdceeeu, 22);
        stepF(a, b, c, d, w[4], 0xf57c0fafu, 7);
        stepF(d, a, b, c, w[5], 0x4787c62au, 12);
        stepF(c, d, a, b, w[6], 0xa8304613u, 17);
        stepF(b, c, d, a, w[7], 0xfd469501u, 22);
        stepF(a, b, c, d, w[8], 0x698098d8u, 7);
        stepF(d, a, b, c, w[9], 0x8b44f7afu, 12);
        stepF(c, d, a, b, w[10], 0xffff5bb1u, 17);
        stepF(b, c, d, a, w[11], 0x895cd7beu, 22);
        stepF(a, b, c, d, w[12], 0x6b901122u, 7);
        stepF(d, a, b, c, w[13], 0xfd987193u, 12);
        stepF(c, d, a, b, w[14], 0xa679438eu, 17);
        stepF(b, c, d, a, w[15], 0x49b40821u, 22);

        // The later rounds read the same 16 words in other orders: for step i from 0, this one
        // takes word (5i + 1) mod 16, the third (3i + 5) mod 16 and the fourth 7i mod 16.
        stepG(a, b, c, d, w[1], 0xf61e2562u, 5);
        stepG(d, a, b, c, w[6], 0xc040b340u, 9);
        stepG(c, d, a, b, w[11], 0x265e5a51u, 14);
        stepG(b, c, d, a, w[0], 0xe9b6c7aau, 20);
        stepG(a, b, c, d, w[5], 0xd62f105du, 5);
        stepG(d, a, b, c, w[10], 0x02441453u, 9);
        stepG(c, d, a, b, w[15], 0xd8a1e681u, 14);
        stepG(b, c, d, a, w[4], 0xe7d3fbc8u, 20);
        stepG(a, b, c, d, w[9], 0x21e1cde6u, 5);
        stepG(d, a, b, c, w[14], 0xc33707d6u, 9);
        stepG(c, d, a, b, w[3], 0xf4d50d87u, 14);
        stepG(b, c, d, a, w[8], 0x455a14edu, 20);
        stepG(a, b, c, d, w[13], 0xa9e3e905u, 5);
        stepG(d, a, b, c, w[2], 0xfcefa3f8u, 9);
        stepG(c, d, a, b, w[7], 0x676f02d9u, 14);
        stepG(b, c, d, a, w[12], 0x8d2a4c8au, 20);

        stepH(a, b, c, d, w[5], 0xfffa3942u, 4);
        stepH(d, a, b, c, w[8], 0x8771f681u, 11);
        stepH(c, d, a, b, w[11], 0x6d9d6122u, 16);
        stepH(b, c, d, a, w[14], 0xfde5380cu, 23);
        stepH(a, b, c, d, w[1], 0xa4beea44u, 4);
        stepH(d, a, b, c, w[4], 0x4bdecfa9u, 11);
        stepH(c, d, a, b, w[7], 0xf6bb4b60u, 16);
        stepH(b, c, d, a, w[10], 0xbebfbc70u, 23);
        stepH(a, b, c, d, w[13], 0x289b7ec6u, 4);
        stepH(d, a, b, c, w[0], 0xeaa127fau, 11);
        stepH(c, d, a, b, w[3], 0xd4ef3085u, 16);
        stepH(b, c, d, a, w[6], 0x04881d05u, 23);
        stepH(a, b, c, d, w[9], 0xd9d4d039u, 4);
        stepH(d, a, b, c, w[12], 0xe6db99e5u, 11);
        stepH(c, d, a, b, w[15], 0x1fa27cf8u, 16);
        stepH(b, c, d, a, w[2], 0xc4ac5665u, 23);

        stepI(a, b, c, d, w[0], 0xf4292244u, 6);
        stepI(d, a, b, c, w[7], 0x432aff97u, 10);
        stepI(c, d, a, b, w[14], 0xab9423a7u, 15);
        stepI(b, c, d, a, w[5], 0xfc93a039u, 21);
        stepI(a, b, c, d, w[12], 0x655b59c3u, 6);
        stepI(d, a, b, c, w[3], 0x8f0ccc92u, 10);
        stepI(c, d, a, b, w[10], 0xffeff47du, 15);
        stepI(b, c, d, a, w[1], 0x85845dd1u, 21);
        stepI(a, b, c, d, w[8], 0x6fa87e4fu, 6);
        stepI(d, a, b, c, w[15], 0xfe2ce6e0u, 10);
        stepI(c, d, a, b, w[6], 0xa3014314u, 15);
        stepI(b, c, d, a, w[13], 0x4e0811a1u, 21);
        stepI(a, b, c, d, w[4], 0xf7537e82u, 6);
        stepI(d, a, b, c, w[11], 0xbd3af235u, 10);
        stepI(c, d, a, b, w[2], 0x2ad7d2bbu, 15);
        stepI(b, c, d, a, w[9], 0xeb86d391u, 21);

        // Adding the values from before the block chains it to the preceding ones; the sums wrap
        // modulo 2^32.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state[0] = a0;
    state[1] = b0;
    state[2] = c0;
    state[3] = d0;
}
