#pragma once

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

private:
    static quint16 freePort();
    bool writeConfig();

    QStringList roots;
    QList<quint16> ports;
    QTemporaryDir prefix;
    QProcess process;
};
