#pragma once

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A real nginx in the foreground of its own prefix: one server block per
// document root, each on its own loopback port. Config, pid file and logs
// live in a temporary directory; the server is stopped on destruction.
class NginxServer
{
public:
    explicit NginxServer(const QStringList& roots);
    ~NginxServer();

    // Starts nginx and waits until every port accepts connections.
    bool start(QString* error);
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
    // ("nobody nogroup") instead of root, so the roots must be readable by
    // anybody.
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
