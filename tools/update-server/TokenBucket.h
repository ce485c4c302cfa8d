#pragma once

#include <QtGlobal>

// A token bucket: up to `burst` tokens at once, then `rate` a second, a
// token standing for a reply or for a byte of one. Time is given by the
// caller in milliseconds of a monotonic clock, so that the bucket can be
// driven by tests without waiting.
class TokenBucket
{
public:
    TokenBucket(double rate, double burst, qint64 nowMs);

    // Whether `amount` tokens are there.
    bool has(qint64 nowMs, double amount) const;
    // Takes `amount` tokens if there are that many, none otherwise.
    bool take(qint64 nowMs, double amount = 1);
    // Whether the bucket has filled up again: it remembers nothing then.
    bool isFull(qint64 nowMs) const;

private:
    double level(qint64 nowMs) const;

    double rate;
    double burst;
    double tokens;
    qint64 lastMs;
};
