#include "ReplyRateLimiter.h"

#include <iterator>

ReplyRateLimiter::ReplyRateLimiter(const Limits& limits, qint64 nowMs)
    : limits(limits)
    , total(limits.totalRate, limits.totalRate, nowMs)
{}

bool ReplyRateLimiter::allow(quint32 address, qint64 nowMs)
{
    auto it = buckets.find(address);
    if (it == buckets.end()) {
        if (buckets.size() >= limits.maxAddresses)
            makeRoom(nowMs);
        it = buckets.insert(address,
                            TokenBucket(limits.perAddressRate, limits.perAddressBurst, nowMs));
    }
    // The address's token first: a flood from one address must not use up
    // the replies that everyone else shares.
    return it->take(nowMs) && total.take(nowMs);
}

void ReplyRateLimiter::makeRoom(qint64 nowMs)
{
    for (auto it = buckets.begin(); it != buckets.end();)
        it = it->isFull(nowMs) ? buckets.erase(it) : std::next(it);
    if (buckets.size() >= limits.maxAddresses)
        buckets.clear();
}
