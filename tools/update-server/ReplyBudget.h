#pragma once

#include "TokenBucket.h"

#include <QtGlobal>

// What one receiver of replies may still be sent: a number of replies and a
// number of bytes, each a token bucket. A reply goes out only when both have
// room for it, and then takes from both; one refused takes from neither.
class ReplyBudget
{
public:
    struct Limits
    {
        double rate;       // replies a second
        double burst;      // replies at once
        double bytesRate;  // reply bytes a second
        double bytesBurst; // reply bytes at once
    };

    ReplyBudget(const Limits& limits, qint64 nowMs);

    // Whether a reply of `bytes` fits, taking it from the budget if it does.
    bool take(qint64 nowMs, qsizetype bytes);
    // Whether both buckets have filled up again: it remembers nothing then.
    bool isFull(qint64 nowMs) const;

private:
    TokenBucket replies;
    TokenBucket bytes;
};
