#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What one channel answers. Normally its version to every client; in a
// staged release the version to a share of the clients and the channel's
// previous version to the others; halted, the previous version to everyone.
//
// A client is placed by its IPv4 address, never its port, so that it gets
// the same answer on every query: a SHA-256 of the channel, the version and
// the address puts it in one of 10000 buckets, and it gets the version when
// its bucket lies below the share. A client in the share at 5 % therefore
// stays in it at 25 % and at 100 %, and the share of every next release is
// drawn anew, so that the same clients are not always the first.
class ChannelRollout
{
public:
    // A share is counted in hundredths of a percent: 0 to 10000.
    static constexpr int Buckets = 10000;

    // Every client gets `version`.
    ChannelRollout(const QString& channel, int version);
    // A staged release: `version` to `share` of Buckets, `previous` to the
    // others; halted, `previous` to everyone.
    ChannelRollout(const QString& channel, int version, int previous, int share, bool halted);

    // The bucket of `address` (IPv4, host order) in this release: 0 to 9999.
    static int bucketOf(const QString& channel, int version, quint32 address);
    // A share as written in the config, "5", "0.5" or "12.25" (percent, at
    // most two decimals, 0 to 100), in hundredths of a percent.
    static std::optional<int> parseShare(const QString& text);

    int versionFor(quint32 address) const;
    int getVersion() const { return version; }
    // The version everyone gets outside the share; the version itself when
    // the release is not staged.
    int getPrevious() const { return staged ? previous : version; }
    bool isStaged() const { return staged; }

    // "stable: 13 to 5 % of clients, 12 to the others", for the log.
    QString describe() const;

private:
    QString channel;
    int version = 0;
    int previous = 0;
    int share = Buckets;
    bool halted = false;
    bool staged = false;
};
