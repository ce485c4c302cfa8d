#pragma once

#include "TokenBucket.h"

#include <QHash>
#include <QtGlobal>

// Decides which requests get a reply, so that the server cannot be used to
// flood someone with replies to requests sent in their name: every source
// address has a token bucket of its own, and all replies together one more.
// The table of addresses is bounded; addresses whose bucket has filled up
// again are forgotten first, and a table that is still full is emptied, which
// the total bucket keeps harmless.
class ReplyRateLimiter
{
public:
    struct Limits
    {
        double perAddressRate = 5;   // replies a second to one address
        double perAddressBurst = 20; // replies at once to one address
        double totalRate = 1000;     // replies a second to all addresses
        int maxAddresses = 65536;
    };

    explicit ReplyRateLimiter(const Limits& limits, qint64 nowMs = 0);

    // Whether a request from `address` (IPv4, host order) gets a reply.
    bool allow(quint32 address, qint64 nowMs);

    int trackedAddresses() const { return int(buckets.size()); }

private:
    void makeRoom(qint64 nowMs);

    Limits limits;
    TokenBucket total;
    QHash<quint32, TokenBucket> buckets;
};
