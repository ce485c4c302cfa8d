#include "VersionServer.h"

#include "BuildTree.h"
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>

namespace {
constexpr int StartWaitMs = 30000;
}

VersionServer::~VersionServer()
{
    stop();
}

bool VersionServer::start(int stable, int beta, int alpha, QString* error, const Banner* banner,
                          const QByteArray& rollout)
{
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    QFile file(config);
    QByteArray content = "[versions]\nstable=" + QByteArray::number(stable) +
                         "\nbeta=" + QByteArray::number(beta) +
                         "\nalpha=" + QByteArray::number(alpha) + "\n";
    if (banner)
        content += "[banner]\nimage=" + banner->imageUrl.toUtf8() +
                   "\nclick=" + banner->clickUrl.toUtf8() + "\n";
    if (!rollout.isEmpty())
        content += "[rollout]\n" + rollout;
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) ||
        file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write the version server's config");
        return false;
    }
    file.close();

    childprocess::tieToThisProcess(process);
    process.start(BuildTree::updateServer(),
                  {QStringLiteral("--config"), config, QStringLiteral("--bind"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--version-port"),
                   QString::number(VersionPort), QStringLiteral("--banner-port"),
                   banner ? QString::number(BannerPort) : QStringLiteral("0")});
    if (!process.waitForStarted(StartWaitMs)) {
        *error = QStringLiteral("update-server did not start: ") + process.errorString();
        return false;
    }
    // It announces the ports once it has bound both, or ends with a reason.
    const QDeadlineTimer deadline(StartWaitMs);
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            break;
        process.waitForReadyRead(100);
    }
    const QByteArray line = process.readLine();
    if (line.startsWith("listening version 127.0.0.1:" + QByteArray::number(VersionPort)))
        return true;
    stop();
    *error = QStringLiteral("update-server could not listen on UDP 127.0.0.1:%1, the port the "
                            "updater asks for the latest version (is another demo or "
                            "end-to-end test using it?): %2")
                 .arg(VersionPort)
                 .arg(QString::fromLocal8Bit(log().trimmed()));
    return false;
}

void VersionServer::stop()
{
    childprocess::stop(process, 10000);
}

QByteArray VersionServer::log()
{
    // Reading empties QProcess's buffer, so the text is accumulated and each call returns
    // everything gathered so far.
    errorOutput += process.readAllStandardError();
    return errorOutput;
}
