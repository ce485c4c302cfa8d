#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// Runs one program as a child and takes the system's own figures of it:
// wall time, CPU time (user and system, its threads and every descendant it
// waited for) and the peak resident memory of its largest process. The
// page cache is written back (sync) before each run starts.
//
// The child stays in this process's group, so a Ctrl-C in the terminal
// reaches it too; a SIGINT or SIGTERM sent to this process alone is passed
// on to the running child. Either way the run ends with Interrupted, so
// that whatever the benchmark started is stopped and removed on the way out.
class TimedRun
{
public:
    struct Figures
    {
        double wall = 0;
        double cpu = 0;
        double peakMiB = 0;
        int exitCode = -1;
    };

    class Interrupted : public std::runtime_error
    {
    public:
        Interrupted()
            : std::runtime_error("interrupted")
        {}
    };

    // Installs the SIGINT and SIGTERM handlers; call once at the start.
    static void watchSignals();
    static bool interrupted();
    // The signal that interrupted, or 0.
    static int signalNumber();
    // Throws Interrupted when a signal has arrived.
    static void checkInterrupted();

    // `program` with `arguments`, in `workDir`, with `environment` added to
    // this process's; its output goes to the end of `logPath`.
    // The path of the installed program `name`; throws when it is missing.
    static QString tool(const QString& name);

    static Figures run(const QString& program, const QStringList& arguments,
                       const QStringList& environment = {}, const QString& logPath = QString(),
                       const QString& workDir = QString());
    // As run(), and throws std::runtime_error naming the log when the
    // program fails.
    static Figures runChecked(const QString& program, const QStringList& arguments,
                              const QStringList& environment = {},
                              const QString& logPath = QString(),
                              const QString& workDir = QString());
};
