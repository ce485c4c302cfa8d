/*
 * Stamps each line with the UTC time and hands it to LogWriter. Lines from event() first need a
 * token from one shared bucket and are otherwise counted; notice() bypasses the bucket.
 * reportSuppressed() turns the count into a line, also past the bucket, and clears it.
 */
#include "ServerLog.h"

#include "LogWriter.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {

struct Limiter
{
    QElapsedTimer clock;
    // Starts at time 0 to match `clock`, whose elapsed() is the bucket's time.
    TokenBucket bucket{ServerLog::MaxRate, ServerLog::MaxBurst, 0};
    qint64 suppressed = 0;
    Limiter() { clock.start(); }
};

// Used from the main thread only.
Limiter& limiter()
{
    static Limiter instance;
    return instance;
}

} // namespace

void ServerLog::write(const QString& text)
{
    const QString line =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text;
    LogWriter::instance().write(line.toLocal8Bit() + '\n');
}

void ServerLog::event(const QString& text)
{
    Limiter& l = limiter();
    if (!l.bucket.take(l.clock.elapsed())) {
        ++l.suppressed;
        return;
    }
    write(text);
}

void ServerLog::notice(const QString& text)
{
    write(text);
}

void ServerLog::reportSuppressed()
{
    Limiter& l = limiter();
    if (l.suppressed == 0)
        return;
    write(QStringLiteral("%1 log lines suppressed (more than %2 a second)")
              .arg(l.suppressed)
              .arg(MaxRate));
    l.suppressed = 0;
}

void ServerLog::flush(int timeoutMs)
{
    LogWriter::instance().flush(timeoutMs);
}
