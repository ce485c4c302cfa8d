#include "ReplyBudget.h"

ReplyBudget::ReplyBudget(const Limits& limits, qint64 nowMs)
    : replies(limits.rate, limits.burst, nowMs)
    , bytes(limits.bytesRate, limits.bytesBurst, nowMs)
{}

bool ReplyBudget::take(qint64 nowMs, qsizetype size)
{
    if (!replies.has(nowMs, 1) || !bytes.has(nowMs, double(size)))
        return false;
    return replies.take(nowMs) && bytes.take(nowMs, double(size));
}

bool ReplyBudget::isFull(qint64 nowMs) const
{
    return replies.isFull(nowMs) && bytes.isFull(nowMs);
}
