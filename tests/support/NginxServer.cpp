/*
 * Runs nginx as a child process with a config generated from the list of document roots. start()
 * first checks that others can pass every directory down to each root, then picks the ports,
 * writes the config, launches nginx and polls until each port accepts a connection. Roots, ports,
 * rate limits and per-server logs are matched by index, so url(i) and accessLog(i) speak of the
 * same server. Trees in a private temporary directory need openPathTo() or shareTree() before
 * start().
 */
#include "NginxServer.h"

#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds permission bits and takes none away: 0700 with 0001 becomes 0701. The mask 07777 drops the
// file type, which is part of st_mode but not of a mode for chmod().
bool addMode(const QString& path, mode_t bits, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0 ||
        ::chmod(name.constData(), (status.st_mode & 07777) | bits) != 0) {
        *error = QStringLiteral("cannot open up %1").arg(path);
        return false;
    }
    return true;
}

// The first directory from the file system root down to `dir` that others
// cannot pass, or an empty text.
QString closedDirOnTheWay(const QString& dir)
{
    QString path;
    for (const QString& part : QDir::cleanPath(QFileInfo(dir).absoluteFilePath())
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        struct stat status;
        // Passing through a directory takes only the execute bit for others. A path that cannot be
        // examined counts as closed, so a missing root is reported here too.
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !(status.st_mode & 0001))
            return path;
    }
    return QString();
}

} // namespace

bool NginxServer::openPathTo(const QString& dir, QString* error)
{
    const QString temp = QDir::cleanPath(QDir::tempPath());
    const QString target = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    // The added slash keeps a sibling from matching: with "/tmp/ab" as the temporary directory,
    // "/tmp/abc" is refused. No mode outside that directory is changed.
    if (target != temp && !target.startsWith(temp + QLatin1Char('/'))) {
        *error = QStringLiteral("%1 is not below the temporary directory %2").arg(dir, temp);
        return false;
    }
    QString path = temp;
    // The loop below covers only what follows the temporary directory in the path, so that
    // directory itself is opened first.
    if (!addMode(path, 0001, error))
        return false;
    for (const QString& part :
         target.mid(temp.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (!addMode(path, 0001, error))
            return false;
    }
    return true;
}

bool NginxServer::shareTree(const QString& root, QString* error)
{
    if (!openPathTo(root, error) || !addMode(root, 0005, error))
        return false;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Others need read and execute on a directory to list and enter it, but only read on a
        // file.
        if (!addMode(path, it.fileInfo().isDir() ? 0005 : 0004, error))
            return false;
    }
    return true;
}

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
    // Port 0 asks the system for a free port. The probe closes when it goes out of scope, which
    // releases the port for nginx to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// In nginx an access_log inside a server block replaces the one inherited from the http block, so
// the shared log has to be named again beside the server's own.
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
    // In the foreground nginx stays the direct child that QProcess started; as a daemon it would
    // detach, and the process state would say nothing about the server.
    QByteArray conf = "daemon off;\nworker_processes 1;\n";
    // Only a master started as root can hand its workers to another user,
    // by default the unprivileged one a real mirror uses.
    if (::geteuid() == 0)
        conf +=
            "user " + (workerUser.isEmpty() ? QByteArray("nobody nogroup") : workerUser) + ";\n";
    conf += "pid " + dir.toUtf8() + "/nginx.pid;\nerror_log " + dir.toUtf8() + "/error.log;\n";
    conf += "events { worker_connections 256; }\nhttp {\n";
    conf += "  access_log " + dir.toUtf8() + "/access.log;\n";
    // The built-in locations for these directories depend on how nginx was installed and may not
    // be writable for the user running the test.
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
    // Checked up front because nginx would start all the same and then answer requests with
    // errors.
    for (const QString& root : std::as_const(roots)) {
        const QString closed = closedDirOnTheWay(root);
        if (!closed.isEmpty()) {
            *error = QStringLiteral("nginx workers cannot reach %1: others may not pass %2 "
                                    "(see openPathTo())")
                         .arg(root, closed);
            return false;
        }
    }
    // Appended in the order of the roots, so that ports[i] belongs to roots[i] in writeConfig()
    // and url().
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
    // One limit of ten seconds for all ports together, not for each.
    const QDeadlineTimer deadline(10000);
    for (quint16 port : std::as_const(ports)) {
        for (;;) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200))
                break;
            // An nginx that has exited, for instance because it rejected its config, ends the wait
            // at once instead of using up the deadline.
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
    childprocess::stop(process);
}

QString NginxServer::url(int i) const
{
    // An index without a port, as before start(), gives port 0.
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
