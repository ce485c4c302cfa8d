#include "ToolRun.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Waits up to a minute for `process` to end, with the event loop running.
bool finishServing(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return process.state() == QProcess::NotRunning;
}

} // namespace

ToolRun ToolRun::run(const QString& program, const QStringList& arguments, const Options& options)
{
    ToolRun result;
    QProcess process;
    if (!options.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
    }
    if (options.umask != -1) {
        const mode_t mask = mode_t(options.umask);
        process.setChildProcessModifier([mask] { ::umask(mask); });
    }
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.closeWriteChannel();
    if (!(options.serveEvents ? finishServing(process) : process.waitForFinished(60000))) {
        process.kill();
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    else
        // QProcess gives the signal number as the exit code of a crash.
        result.signal = process.exitCode();
    return result;
}

QByteArray ToolRun::describe() const
{
    return "exit " + QByteArray::number(exitCode) + " signal " + QByteArray::number(signal) +
           "\nstdout: " + out + "\nstderr: " + err;
}
