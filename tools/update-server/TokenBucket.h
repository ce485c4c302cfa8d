#pragma once

#include <QtGlobal>

// A token bucket: up to `burst` events at once, then `rate` a second. Time
// is given by the caller in milliseconds of a monotonic clock, so that the
// bucket can be driven by tests without waiting.
class TokenBucket
{
public:
    TokenBucket(double rate, double burst, qint64 nowMs);

    // Takes a token if there is one.
    bool take(qint64 nowMs);
    // Whether the bucket has filled up again: it remembers nothing then.
    bool isFull(qint64 nowMs) const;

private:
    double level(qint64 nowMs) const;

    double rate;
    double burst;
    double tokens;
    qint64 lastMs;
};
