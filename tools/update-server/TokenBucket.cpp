#include "TokenBucket.h"

#include <algorithm>

TokenBucket::TokenBucket(double rate, double burst, qint64 nowMs)
    : rate(rate)
    , burst(burst)
    , tokens(burst)
    , lastMs(nowMs)
{}

double TokenBucket::level(qint64 nowMs) const
{
    // A clock that went back adds nothing.
    const double elapsed = double(std::max<qint64>(0, nowMs - lastMs)) / 1000.0;
    // At rate 5 and burst 20, 19 tokens and 400 ms give 21, capped at 20.
    return std::min(burst, tokens + elapsed * rate);
}

bool TokenBucket::has(qint64 nowMs, double amount) const
{
    return level(nowMs) >= amount;
}

bool TokenBucket::take(qint64 nowMs, double amount)
{
    tokens = level(nowMs);
    lastMs = std::max(lastMs, nowMs);
    if (tokens < amount)
        return false;
    tokens -= amount;
    return true;
}

bool TokenBucket::isFull(qint64 nowMs) const
{
    return level(nowMs) >= burst;
}
