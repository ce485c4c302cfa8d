#pragma once

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A real nginx in the foreground of its own prefix: one server block per
// document root, each on its own loopback port. Config, pid file and logs
// live in a temporary directory; the server is stopped on destruction.
//
// Its workers run as an unprivileged user (nobody), as on a real mirror, so
// they read only what others may read: a file that is not world-readable is
// answered with 403, as a mirror would answer it.
class NginxServer
{
public:
    explicit NginxServer(const QStringList& roots);
    ~NginxServer();

    // Starts nginx and waits until every port accepts connections. Fails
    // when the workers could not even reach a root.
    bool start(QString* error);

    // Lets others pass through every directory from the system temporary
    // directory (private to the test process, mode 0700) down to `dir`, so
    // that the workers reach a tree below it; the tree itself is unchanged.
    static bool openPathTo(const QString& dir, QString* error);
    // openPathTo() and every directory and file below `root` readable by
    // others: for trees that the test itself writes.
    static bool shareTree(const QString& root, QString* error);
    void stop();

    // "http://127.0.0.1:PORT" of the i-th root.
    QString url(int i) const;
    QByteArray accessLog() const;
    // The requests to the i-th root only.
    QByteArray accessLog(int i) const;

    // Before start(): sends the i-th root's responses at most at `rate`
    // (nginx's limit_rate syntax, e.g. "64k" bytes per second).
    void setLimitRate(int i, const QByteArray& rate);
    // Before start(): when started as root, the workers run as `user`
    // instead of the default "nobody nogroup".
    void setWorkerUser(const QByteArray& user) { workerUser = user; }

private:
    static quint16 freePort();
    bool writeConfig();
    QByteArray serverExtras(const QString& dir, int i) const;

    QStringList roots;
    QList<quint16> ports;
    QMap<int, QByteArray> limitRates;
    QByteArray workerUser;
    QTemporaryDir prefix;
    QProcess process;
};
