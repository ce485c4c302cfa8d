#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The real update-server on 127.0.0.1, answering the version query on the
// port the updater asks (fixed by the protocol, so only one can run on the
// machine at a time) and the banner query on a port the system picks.
// Stopped on destruction.
class VersionServer
{
public:
    static constexpr quint16 VersionPort = 17384;
    // The banner query's port, also fixed by the protocol; it is bound
    // only when a banner is given.
    static constexpr quint16 BannerPort = 2009;

    struct Banner
    {
        QString imageUrl;
        QString clickUrl;
    };

    VersionServer() = default;
    ~VersionServer();

    // Starts it and waits until it listens; false with `error` saying why,
    // e.g. that the version port is taken.
    // `rollout`: the lines of a [rollout] group, if any.
    bool start(int stable, int beta, int alpha, QString* error, const Banner* banner = nullptr,
               const QByteArray& rollout = QByteArray());
    void stop();
    // What it logged on standard error: one line per query.
    QByteArray log();

private:
    QTemporaryDir dir;
    QProcess process;
    QByteArray errorOutput;
};
