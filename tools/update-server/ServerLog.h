#pragma once

#include "TokenBucket.h"

#include <QString>

// The server's log on stderr: one line per event, prefixed with the UTC
// time, written by LogWriter so that logging never holds up the replies.
// Ordinary lines are rate-limited (a burst of MaxBurst, then MaxRate a
// second), so that a flood of datagrams cannot flood the log; what was
// left out is counted and reported by reportSuppressed(). Lines about the
// server itself (start, reload, stop) are always written.
class ServerLog
{
public:
    static constexpr double MaxRate = 20;
    static constexpr double MaxBurst = 100;

    // A line about one datagram; may be left out.
    static void event(const QString& text);
    // A line about the server itself.
    static void notice(const QString& text);
    // One line saying how many lines were left out since the last report,
    // if any were. Called once a second.
    static void reportSuppressed();
    // Waits up to `timeoutMs` for everything to be written.
    static void flush(int timeoutMs);

private:
    static void write(const QString& text);
};
