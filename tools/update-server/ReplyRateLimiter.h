#pragma once

#include "ReplyBudget.h"

#include <QHash>
#include <QtGlobal>

// Decides which requests get a reply, so that the server cannot be used to
// flood someone with replies to requests sent in their name: every source
// address has a budget of its own, in replies and in reply bytes, and all
// replies together one more. Counting bytes as well bounds the flow of the
// large banner replies, not only their number. The table of addresses is
// bounded; addresses whose budget has filled up again are forgotten first,
// and a table that is still full is emptied, which the total budget keeps
// harmless.
class ReplyRateLimiter
{
public:
    struct Limits
    {
        double perAddressRate = 5;   // replies a second to one address
        double perAddressBurst = 20; // replies at once to one address
        double totalRate = 1000;     // replies a second to all addresses
        int maxAddresses = 65536;
        // Reply bytes: two banner replies of the longest kind a second to
        // one address after eight at once, and 128 KiB a second in all,
        // itself the burst of the total.
        double perAddressBytesRate = 2048;
        double perAddressBytesBurst = 8192;
        double totalBytesRate = 131072;
    };

    explicit ReplyRateLimiter(const Limits& limits, qint64 nowMs = 0);

    // Whether a reply of `replyBytes` to `address` (IPv4, host order) may go.
    bool allow(quint32 address, qint64 nowMs, qsizetype replyBytes);

    int trackedAddresses() const { return int(budgets.size()); }

private:
    void makeRoom(qint64 nowMs);

    Limits limits;
    ReplyBudget total;
    QHash<quint32, ReplyBudget> budgets;
};
