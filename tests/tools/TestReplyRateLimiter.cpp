#include "TestReplyRateLimiter.h"

#include "ReplyRateLimiter.h"

#include <QtTest>

namespace {

constexpr quint32 A = 0x7f000001;
constexpr quint32 B = 0x7f000002;

// How many of `count` requests from `address` at `nowMs` are answered.
int allowed(ReplyRateLimiter& limiter, quint32 address, qint64 nowMs, int count)
{
    int yes = 0;
    for (int i = 0; i < count; ++i)
        yes += limiter.allow(address, nowMs) ? 1 : 0;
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
        QVERIFY(limiter.allow(address, 0));
    QCOMPARE(limiter.trackedAddresses(), 99);
    // 10 s later the others are idle and full; A, just used again, is not.
    QCOMPARE(allowed(limiter, A, 10000, 100), 20);
    for (quint32 address = 1000; address < 1010; ++address)
        QVERIFY(limiter.allow(address, 10000));
    QVERIFY(limiter.trackedAddresses() <= 100);
    QCOMPARE(allowed(limiter, A, 10000, 1), 0);

    for (quint32 address = 100000; address < 200000; ++address)
        limiter.allow(address, 20000);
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
