#include "ReplyRateLimiter.h"

#include <iterator>

namespace {

ReplyBudget::Limits perAddressLimits(const ReplyRateLimiter::Limits& limits)
{
    return {limits.perAddressRate, limits.perAddressBurst, limits.perAddressBytesRate,
            limits.perAddressBytesBurst};
}

ReplyBudget::Limits totalLimits(const ReplyRateLimiter::Limits& limits)
{
    return {limits.totalRate, limits.totalRate, limits.totalBytesRate, limits.totalBytesRate};
}

} // namespace

ReplyRateLimiter::ReplyRateLimiter(const Limits& limits, qint64 nowMs)
    : limits(limits)
    , total(totalLimits(limits), nowMs)
{}

bool ReplyRateLimiter::allow(quint32 address, qint64 nowMs, qsizetype replyBytes)
{
    auto it = budgets.find(address);
    if (it == budgets.end()) {
        if (budgets.size() >= limits.maxAddresses)
            makeRoom(nowMs);
        it = budgets.insert(address, ReplyBudget(perAddressLimits(limits), nowMs));
    }
    // The address's budget first: a flood from one address must not use up
    // the replies that everyone else shares.
    return it->take(nowMs, replyBytes) && total.take(nowMs, replyBytes);
}

void ReplyRateLimiter::makeRoom(qint64 nowMs)
{
    for (auto it = budgets.begin(); it != budgets.end();)
        it = it->isFull(nowMs) ? budgets.erase(it) : std::next(it);
    if (budgets.size() >= limits.maxAddresses)
        budgets.clear();
}
