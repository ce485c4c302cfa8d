/*
 * Runs rsync as a child process that serves one directory on a loopback port. start() picks a
 * port, writes the configuration into a temporary directory, launches the daemon and returns true
 * only once a connection succeeds. Before start() the port is 0, so url() is of use only
 * afterwards.
 */
#include "RsyncDaemon.h"

#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

quint16 freePort()
{
    // The daemon cannot report a port it chose itself: the system picks one
    // here and the daemon gets it.
    QTcpServer probe;
    // Port 0 asks the system for a free one. The probe closes on return, which leaves the port for
    // the daemon to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

RsyncDaemon::RsyncDaemon(const QString& root)
    : root(root)
{}

RsyncDaemon::~RsyncDaemon()
{
    stop();
}

bool RsyncDaemon::start(QString* error)
{
    port = freePort();
    QByteArray conf = "pid file = " + QFile::encodeName(dir.filePath("rsyncd.pid")) +
                      "\nuse chroot = no\nmax connections = 4\n";
    // Only root can switch to another user; otherwise the daemon keeps the caller's identity.
    if (::geteuid() == 0)
        conf += "uid = nobody\ngid = nogroup\n";
    conf += "[release]\npath = " + QFile::encodeName(root) + "\nread only = yes\n";
    QFile file(dir.filePath("rsyncd.conf"));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size()) {
        *error = QStringLiteral("cannot write the rsync daemon's config");
        return false;
    }
    // Flushes the configuration to disk before rsync reads it.
    file.close();
    process.setProcessChannelMode(QProcess::MergedChannels);
    childprocess::tieToThisProcess(process);
    process.start(QStringLiteral("rsync"),
                  {QStringLiteral("--daemon"), QStringLiteral("--no-detach"),
                   QStringLiteral("--address=127.0.0.1"), QStringLiteral("--port=%1").arg(port),
                   QStringLiteral("--config=") + dir.filePath("rsyncd.conf"),
                   QStringLiteral("--log-file=") + dir.filePath("rsyncd.log")});
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("rsync did not start: ") + process.errorString();
        return false;
    }
    // A started process is not yet listening, so connections are tried for about ten seconds, with
    // 20 ms between attempts. If the daemon exits, the loop ends early and reports its output.
    const QDeadlineTimer deadline(10000);
    for (;;) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        if (process.state() != QProcess::Running || deadline.hasExpired()) {
            *error = QStringLiteral("the rsync daemon is not serving: ") +
                     QString::fromLocal8Bit(process.readAll());
            return false;
        }
        QThread::msleep(20);
    }
}

void RsyncDaemon::stop()
{
    childprocess::stop(process);
}

QString RsyncDaemon::url() const
{
    return QStringLiteral("rsync://127.0.0.1:%1/release/").arg(port);
}
