#include "UpdaterRun.h"

#include "ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <csignal>

UpdaterRun::UpdaterRun(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment, QObject* parent)
    : QObject(parent)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    childprocess::tieToThisProcess(process);
    connect(&process, &QProcess::readyReadStandardOutput, this, &UpdaterRun::readOutput);
    connect(&process, &QProcess::readyReadStandardError, this,
            [this] { err += process.readAllStandardError(); });
    connect(&process, &QProcess::finished, this, [this] {
        // Picks up what is still buffered before the end is announced, so that receivers of
        // runEnded() see the whole output.
        readOutput();
        err += process.readAllStandardError();
        ended = true;
        emit runEnded();
    });
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess emits no finished() for a program that never started, and waitForEnd() would
        // sit out its timeout. Other errors are left alone: a crash is followed by finished(), and
        // runEnded() would come twice.
        if (error == QProcess::FailedToStart) {
            ended = true;
            emit runEnded();
        }
    });
}

UpdaterRun::~UpdaterRun()
{
    // Ends the run while `out`, `err` and the handler still exist, since the slots connected to
    // `process` use them and it is the last of these members to be destroyed.
    kill();
}

bool UpdaterRun::start()
{
    process.setProcessChannelMode(forwardOutput ? QProcess::ForwardedChannels
                                                : QProcess::SeparateChannels);
    process.start();
    return process.waitForStarted(30000);
}

void UpdaterRun::interrupt(int signalNumber)
{
    const qint64 pid = process.processId();
    // A pid of 0 would make ::kill() signal this process's own group.
    if (pid > 0 && !ended)
        ::kill(pid_t(pid), signalNumber);
}

bool UpdaterRun::waitUntilStopped(int timeoutMs) const
{
    const qint64 pid = process.processId();
    QElapsedTimer clock;
    clock.start();
    while (pid > 0 && clock.elapsed() < timeoutMs) {
        bool allStopped = true;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // The state follows the command name in parentheses.
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || line.mid(close + 2, 1) != "T")
                allStopped = false;
        }
        if (allStopped)
            return true;
        QThread::usleep(200);
    }
    return false;
}

bool UpdaterRun::waitForEnd(int timeoutMs)
{
    // A run that has already ended emits no further signal, so the loop below would wait for the
    // full timeout.
    if (ended)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &UpdaterRun::runEnded, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    return ended;
}

void UpdaterRun::kill()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
}

int UpdaterRun::exitCode() const
{
    // The exit code is meaningful only after a normal exit.
    if (!ended || process.exitStatus() != QProcess::NormalExit ||
        process.error() == QProcess::FailedToStart)
        return -1;
    return process.exitCode();
}

void UpdaterRun::readOutput()
{
    out += process.readAllStandardOutput();
    for (;;) {
        // Given "ab\ncd", the handler gets "ab" and handledUpTo becomes 3; "cd" waits for its line
        // break.
        const qsizetype end = out.indexOf('\n', handledUpTo);
        if (end < 0)
            return;
        const QByteArray line = out.mid(handledUpTo, end - handledUpTo);
        // Moved on before the handler is called, so a handler that runs the event loop does not
        // get the same line again.
        handledUpTo = end + 1;
        if (lineHandler)
            lineHandler(line);
    }
}

QList<QJsonObject> UpdaterRun::jsonLines() const
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Lines that are not JSON objects, such as plain text or the empty piece after the last
        // line break, are skipped.
        if (document.isObject())
            lines << document.object();
    }
    return lines;
}

QStringList UpdaterRun::messages() const
{
    return textsOf(QStringLiteral("message"));
}

QStringList UpdaterRun::errors() const
{
    return textsOf(QStringLiteral("error"));
}

QStringList UpdaterRun::textsOf(const QString& type) const
{
    QStringList texts;
    for (const QJsonObject& line : jsonLines())
        if (line.value(QLatin1String("type")).toString() == type)
            texts << line.value(QLatin1String("text")).toString();
    return texts;
}

QString UpdaterRun::result() const
{
    for (const QJsonObject& line : jsonLines())
        if (line.value(QLatin1String("type")).toString() == QLatin1String("result"))
            return line.value(QLatin1String("result")).toString();
    return QString();
}

QString UpdaterRun::describe() const
{
    // The end of the output says most about why a run went wrong.
    constexpr qsizetype Tail = 4000;
    // Both outputs go into one arg() call, so a "%4" inside the program's own output is not taken
    // for a placeholder.
    return QStringLiteral("%1 exited with %2\n--- stdout (end) ---\n%3\n--- stderr ---\n%4")
        .arg(process.program())
        .arg(exitCode())
        .arg(QString::fromUtf8(out.right(Tail)), QString::fromUtf8(err.right(Tail)));
}
