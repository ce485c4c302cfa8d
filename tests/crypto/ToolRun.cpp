/*
 * Runs a program to its end, collects both output streams and formats the outcome as text.
 */
#include "ToolRun.h"

#include <QProcess>

ToolRun ToolRun::run(const QString& program, const QStringList& arguments)
{
    ToolRun result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    // Gives a program that reads stdin an end of file instead of a wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Lets the killed process end before the QProcess is destroyed.
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

QByteArray ToolRun::describe() const
{
    return "exit " + QByteArray::number(exitCode) + "\nstdout: " + out + "\nstderr: " + err;
}
