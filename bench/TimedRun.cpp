#include "TimedRun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Shared with a signal handler, which may touch little more than lock-free atomics.
std::atomic<int> receivedSignal{0};

void onSignal(int number)
{
    receivedSignal = number;
}

double now()
{
    // Setting the system's clock does not disturb this one; only differences between two readings
    // mean anything.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

} // namespace

void TimedRun::watchSignals()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait is interrupted, so the child can be passed the
    // signal.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool TimedRun::interrupted()
{
    return receivedSignal != 0;
}

int TimedRun::signalNumber()
{
    return receivedSignal;
}

void TimedRun::checkInterrupted()
{
    if (interrupted())
        throw Interrupted();
}

TimedRun::Figures TimedRun::run(const QString& program, const QStringList& arguments,
                                const QStringList& environment, const QString& logPath,
                                const QString& workDir)
{
    checkInterrupted();
    // The command runs under the small measuring program, so that its peak
    // memory does not start at this process's.
    QTemporaryFile peakFile(QDir::tempPath() + QStringLiteral("/bench-peak-XXXXXX"));
    if (!peakFile.open())
        throw std::runtime_error("cannot create a file for the peak memory");
    std::vector<QByteArray> argStore{QByteArray(MEASURED_EXEC),
                                     QFile::encodeName(peakFile.fileName()),
                                     QFile::encodeName(program)};
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const QString& added : environment)
            if (entry.startsWith(added.section(QLatin1Char('='), 0, 0).toLocal8Bit() + '='))
                replaced = true;
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const QString& added : environment)
        envStore.push_back(added.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray log = logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logPath);
    const QByteArray dir = QFile::encodeName(workDir);

    // Every command starts with nothing left to write back: the updater
    // syncs what it installs, and would otherwise also wait for the bytes
    // that the restore or the peer before it left in the page cache.
    ::sync();
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        if (!dir.isEmpty() && chdir(dir.constData()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("cannot fork");

    int status = 0;
    rusage usage = {};
    bool passedOn = false;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + program.toStdString());
        if (interrupted() && !passedOn) {
            kill(pid, receivedSignal.load());
            passedOn = true;
        }
    }
    Figures figures;
    figures.wall = now() - start;
    figures.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    bool measured = false;
    const long peakKiB = peakFile.readLine().trimmed().toLong(&measured);
    figures.peakMiB = double(measured ? peakKiB : usage.ru_maxrss) / 1024.0;
    figures.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    checkInterrupted();
    return figures;
}

TimedRun::Figures TimedRun::runChecked(const QString& program, const QStringList& arguments,
                                       const QStringList& environment, const QString& logPath,
                                       const QString& workDir)
{
    // Interrupted passes straight through here and is not reported as a failed program.
    const Figures figures = run(program, arguments, environment, logPath, workDir);
    if (figures.exitCode == 0)
        return figures;
    // The log goes with the benchmark's directory: its end is the message.
    QByteArray tail;
    QFile log(logPath);
    if (!logPath.isEmpty() && log.open(QIODevice::ReadOnly)) {
        // Of a 10000-byte log the last 3000 bytes are read, a shorter one from its start. Since
        // run() appends, they may include output of earlier commands.
        log.seek(std::max<qint64>(0, log.size() - 3000));
        tail = log.readAll();
    }
    throw std::runtime_error(QStringLiteral("%1 %2 failed (exit %3)\n%4")
                                 .arg(program, arguments.join(QLatin1Char(' ')))
                                 .arg(figures.exitCode)
                                 .arg(QString::fromLocal8Bit(tail))
                                 .toStdString());
}

QString TimedRun::tool(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        throw std::runtime_error(
            QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)")
                .arg(name)
                .toStdString());
    return found;
}
