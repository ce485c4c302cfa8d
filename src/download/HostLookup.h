#pragma once

#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <optional>

// Host names looked up with the system's resolver, all at once and within
// one deadline, for work that is worth only a short wait: a name server
// that never answers would otherwise hold the caller for the resolver's
// full time-out (seconds per attempt), and a pool thread held that long
// holds up the process's exit as well.
class HostLookup
{
public:
    HostLookup() = delete;

    // For each of `names`, in order: its addresses (a literal address as
    // it is; none for a name that does not resolve), or nothing when its
    // lookup had not ended after `timeoutMs`.
    static QList<std::optional<QList<QHostAddress>>> lookUp(const QStringList& names,
                                                            int timeoutMs);
};
