#include "TestReplyRateLimiter.h"

#include "ReplyRateLimiter.h"

#include <QtTest>

namespace {

constexpr quint32 A = 0x7f000001;
constexpr quint32 B = 0x7f000002;

// The longest version reply.
constexpr qsizetype versionReply = 31;

// How many of `count` replies of `bytes` to `address` at `nowMs` may go.
int allowed(ReplyRateLimiter& limiter, quint32 address, qint64 nowMs, int count,
            qsizetype bytes = versionReply)
{
    int yes = 0;
    for (int i = 0; i < count; ++i)
        yes += limiter.allow(address, nowMs, bytes) ? 1 : 0;
    return yes;
}

} // namespace

void TestReplyRateLimiter::burstThenRate()
{
    ReplyRateLimiter limiter({5, 20, 1000, 100});
    QCOMPARE(allowed(limiter, A, 0, 100), 20);
    QCOMPARE(allowed(limiter, A, 199, 10), 0);
    QCOMPARE(allowed(limiter, A, 200, 10), 1);
    QCOMPARE(allowed(limiter, A, 1200, 10), 5);
    // A long pause refills the burst, not more.
    QCOMPARE(allowed(limiter, A, 100000, 100), 20);
}

void TestReplyRateLimiter::addressesAreIndependent()
{
    ReplyRateLimiter limiter({5, 20, 1000, 100});
    QCOMPARE(allowed(limiter, A, 0, 1000), 20);
    QCOMPARE(allowed(limiter, B, 0, 1000), 20);
    QCOMPARE(allowed(limiter, A, 0, 1), 0);
}

void TestReplyRateLimiter::totalLimitCoversAllAddresses()
{
    ReplyRateLimiter limiter({5, 20, 50, 1000});
    int yes = 0;
    for (quint32 address = 1; address <= 100; ++address)
        yes += allowed(limiter, address, 0, 1);
    QCOMPARE(yes, 50);
    // A second refills 50 for everyone together.
    yes = 0;
    for (quint32 address = 101; address <= 200; ++address)
        yes += allowed(limiter, address, 1000, 1);
    QCOMPARE(yes, 50);
}

// Sources beyond the table's size cannot make it grow; an address that is
// still held back stays held back while idle ones make room.
void TestReplyRateLimiter::addressTableStaysBounded()
{
    ReplyRateLimiter limiter({5, 20, 1e9, 100});
    QCOMPARE(allowed(limiter, A, 0, 100), 20);
    for (quint32 address = 1; address <= 98; ++address)
        QVERIFY(limiter.allow(address, 0, versionReply));
    QCOMPARE(limiter.trackedAddresses(), 99);
    // 10 s later the others are idle and full; A, just used again, is not.
    QCOMPARE(allowed(limiter, A, 10000, 100), 20);
    for (quint32 address = 1000; address < 1010; ++address)
        QVERIFY(limiter.allow(address, 10000, versionReply));
    QVERIFY(limiter.trackedAddresses() <= 100);
    QCOMPARE(allowed(limiter, A, 10000, 1), 0);

    for (quint32 address = 100000; address < 200000; ++address)
        limiter.allow(address, 20000, versionReply);
    QVERIFY(limiter.trackedAddresses() <= 100);
}

void TestReplyRateLimiter::clockGoingBackGivesNothing()
{
    ReplyRateLimiter limiter({5, 20, 1000, 100});
    QCOMPARE(allowed(limiter, A, 10000, 100), 20);
    QCOMPARE(allowed(limiter, A, 0, 10), 0);
    QCOMPARE(allowed(limiter, A, 10199, 10), 0);
    QCOMPARE(allowed(limiter, A, 10200, 10), 1);
}

namespace {

// Counts that never bind, so that only the bytes do.
ReplyRateLimiter::Limits bytesOnly(double perAddressRate, double perAddressBurst, double total)
{
    ReplyRateLimiter::Limits limits{1e9, 1e9, 1e9, 100};
    limits.perAddressBytesRate = perAddressRate;
    limits.perAddressBytesBurst = perAddressBurst;
    limits.totalBytesRate = total;
    return limits;
}

} // namespace

// The defaults: eight banner replies of 1024 bytes at once, then two a
// second, while version replies still fit into what is left.
void TestReplyRateLimiter::bytesBoundOneAddress()
{
    ReplyRateLimiter limiter(ReplyRateLimiter::Limits{1e9, 1e9, 1e9, 100});
    QCOMPARE(allowed(limiter, A, 0, 100, 1024), 8);
    // 997 bytes have come back by 487 ms: small replies fit, a large one not.
    QCOMPARE(allowed(limiter, A, 487, 10, 1024), 0);
    QCOMPARE(allowed(limiter, A, 487, 40, versionReply), 32);
    QCOMPARE(allowed(limiter, A, 500, 10, 1024), 0);
    QCOMPARE(allowed(limiter, A, 1000, 10, 1024), 1);
    QCOMPARE(allowed(limiter, A, 10000, 100, 1024), 8);
    QCOMPARE(allowed(limiter, B, 0, 100, 1024), 8);
}

// A reply refused for its bytes takes no reply token, and one refused for
// the count takes no bytes.
void TestReplyRateLimiter::refusedReplyTakesNothing()
{
    ReplyRateLimiter::Limits limits = bytesOnly(1000, 1100, 1e9);
    limits.perAddressRate = 1;
    limits.perAddressBurst = 2;
    ReplyRateLimiter limiter(limits);
    QVERIFY(limiter.allow(A, 0, 1024));
    QVERIFY(!limiter.allow(A, 0, 1024));
    QVERIFY(limiter.allow(A, 0, 31));
    QVERIFY(!limiter.allow(A, 0, 31));
    // One reply token and 1000 bytes later: 1045 bytes, room for 1024.
    QVERIFY(limiter.allow(A, 1000, 1024));
}

void TestReplyRateLimiter::totalBytesCoverAllAddresses()
{
    ReplyRateLimiter limiter(bytesOnly(1e9, 1e9, 4096));
    int yes = 0;
    for (quint32 address = 1; address <= 100; ++address)
        yes += allowed(limiter, address, 0, 1, 1024);
    QCOMPARE(yes, 4);
    yes = 0;
    for (quint32 address = 101; address <= 200; ++address)
        yes += allowed(limiter, address, 1000, 1, 1024);
    QCOMPARE(yes, 4);
}
