#include "NginxServer.h"

#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

NginxServer::NginxServer(const QStringList& roots)
    : roots(roots)
{}

NginxServer::~NginxServer()
{
    stop();
}

quint16 NginxServer::freePort()
{
    // Let the system pick, then hand the port to nginx, which cannot report
    // a port it chose itself.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray NginxServer::serverExtras(const QString& dir, int i) const
{
    // Each server logs into the shared log and its own.
    QByteArray extras = "access_log " + dir.toUtf8() + "/access.log; access_log " + dir.toUtf8() +
                        "/access_" + QByteArray::number(i) + ".log; ";
    if (limitRates.contains(i))
        extras += "limit_rate " + limitRates.value(i) + "; ";
    return extras;
}

bool NginxServer::writeConfig()
{
    const QString dir = prefix.path();
    QByteArray conf = "daemon off;\nworker_processes 1;\n";
    if (::geteuid() == 0 && !workerUser.isEmpty())
        conf += "user " + workerUser + ";\n";
    else if (::geteuid() == 0)
        conf += "user root;\n"; // workers must read the test's private files
    conf += "pid " + dir.toUtf8() + "/nginx.pid;\nerror_log " + dir.toUtf8() + "/error.log;\n";
    conf += "events { worker_connections 256; }\nhttp {\n";
    conf += "  access_log " + dir.toUtf8() + "/access.log;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += QByteArray("  ") + temp + "_temp_path " + dir.toUtf8() + "/" + temp + ";\n";
    conf += "  default_type application/octet-stream;\n";
    for (int i = 0; i < roots.size(); ++i)
        conf += "  server { listen 127.0.0.1:" + QByteArray::number(ports[i]) + "; root " +
                roots[i].toUtf8() + "; " + serverExtras(dir, i) + "}\n";
    conf += "}\n";
    QFile file(prefix.filePath("nginx.conf"));
    return file.open(QIODevice::WriteOnly) && file.write(conf) == conf.size();
}

bool NginxServer::start(QString* error)
{
    for (int i = 0; i < roots.size(); ++i)
        ports << freePort();
    if (!prefix.isValid() || !writeConfig()) {
        *error = QStringLiteral("cannot write the nginx config");
        return false;
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    childprocess::tieToThisProcess(process);
    process.start(QStringLiteral("nginx"),
                  {"-p", prefix.path(), "-c", prefix.filePath("nginx.conf"), "-e",
                   prefix.filePath("error.log")});
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("nginx did not start: ") + process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    for (quint16 port : std::as_const(ports)) {
        for (;;) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200))
                break;
            if (process.state() != QProcess::Running || deadline.hasExpired()) {
                QFile log(prefix.filePath("error.log"));
                log.open(QIODevice::ReadOnly);
                *error = QStringLiteral("nginx is not serving: ") +
                         QString::fromUtf8(process.readAll() + log.readAll());
                return false;
            }
            QThread::msleep(20);
        }
    }
    return true;
}

void NginxServer::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

QString NginxServer::url(int i) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(ports.value(i));
}

QByteArray NginxServer::accessLog() const
{
    QFile log(prefix.filePath("access.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

QByteArray NginxServer::accessLog(int i) const
{
    QFile log(prefix.filePath(QStringLiteral("access_%1.log").arg(i)));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void NginxServer::setLimitRate(int i, const QByteArray& rate)
{
    limitRates.insert(i, rate);
}
