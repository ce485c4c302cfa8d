#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

// One run of an updater front end as a child process: started in its own
// process group and tied to this process (see childprocess), waited for
// with the event loop running, so that a test can act on its output lines
// while it runs and a program can still handle its own signals.
//
// With the front end's --json option, jsonLines(), messages() and result()
// read its output.
class UpdaterRun : public QObject
{
    Q_OBJECT
public:
    UpdaterRun(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, QObject* parent = nullptr);
    ~UpdaterRun() override;

    // The run writes straight to this process's standard output and error
    // (a terminal stays a terminal); nothing is collected then.
    void setForwardOutput(bool forward) { forwardOutput = forward; }
    // Called with every complete line of standard output, without its
    // line break, as it arrives.
    void setLineHandler(std::function<void(const QByteArray&)> handler)
    {
        lineHandler = std::move(handler);
    }

    bool start();
    // Sends `signalNumber` to the run (SIGINT: what Ctrl-C would send).
    void interrupt(int signalNumber);
    // After interrupt(SIGSTOP): waits until every thread of the run has
    // stopped (a signal is taken when the process is next scheduled); false
    // when that did not happen within `timeoutMs`.
    bool waitUntilStopped(int timeoutMs) const;
    // Runs the event loop until the run has ended or `timeoutMs` passed.
    bool waitForEnd(int timeoutMs);
    // SIGKILL and reap, for a run that would not end.
    void kill();

    bool hasEnded() const { return ended; }
    // The running program's process id, 0 when it is not running.
    qint64 processId() const { return process.processId(); }
    // The exit code, or -1 for a run that did not start or was killed by a
    // signal.
    int exitCode() const;
    QByteArray standardOutput() const { return out; }
    QByteArray standardError() const { return err; }

    QList<QJsonObject> jsonLines() const;
    // The texts of the "message" lines, in order.
    QStringList messages() const;
    // The texts of the "error" lines, in order.
    QStringList errors() const;
    // The "result" line's result ("updated", "failed", ...), or empty.
    QString result() const;
    // Exit code and output, for a failure message.
    QString describe() const;

signals:
    void runEnded();

private:
    void readOutput();
    QStringList textsOf(const QString& type) const;

    QProcess process;
    bool forwardOutput = false;
    std::function<void(const QByteArray&)> lineHandler;
    QByteArray out;
    QByteArray err;
    qsizetype handledUpTo = 0;
    bool ended = false;
};
