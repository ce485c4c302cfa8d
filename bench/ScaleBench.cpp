#include "ScaleBench.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "NginxServer.h"
#include "SyntheticRelease.h"
#include "TimedRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 SmallFileSize = 2048;
const QString UpdateType = QStringLiteral("client_macosx");

// The first line of each stage, in the order of ScaleBench::Stage.
const char* const StageLines[] = {nullptr,
                                  "Compiling download and replace list",
                                  "Downloading files",
                                  "Starting file updates",
                                  "Starting file deletes",
                                  "Remove temporary files..."};
const char* const StageNames[] = {"start", "plan", "downloads", "install", "deletions", "clean-up"};

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// The CPU time of process `pid` so far, all its threads, in seconds; -1
// when it cannot be read.
double processCpu(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // utime and stime, the 14th and 15th fields of the whole line.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// What every run is started with: the page cache written back first (the
// updater syncs what it installs, and would wait for what the previous run
// left unwritten), its own temporary directory, the C locale and its
// standard error appended to the log.
void prepareRun(QProcess& process, const QString& tempDir, const QString& logPath,
                const QList<QPair<QString, QString>>& more = {})
{
    TimedRun::checkInterrupted();
    TimedRun::run(QStringLiteral("/bin/sync"), {});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempDir);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    for (const auto& variable : more)
        environment.insert(variable.first, variable.second);
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(logPath, QIODevice::Append);
}

// Runs the event loop until `process` ends, killing it on Ctrl-C.
void waitForEnd(QProcess& process)
{
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer interrupted;
    QObject::connect(&interrupted, &QTimer::timeout, [&] {
        if (TimedRun::interrupted())
            process.kill();
    });
    interrupted.start(200);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    TimedRun::checkInterrupted();
}

// The child the measuring program runs, once it has started it.
qint64 childOf(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return children.readAll().trimmed().split(' ').value(0).toLongLong();
}

void writeMirrors(const QString& root, const NginxServer& nginx)
{
    QSettings mirrors(root + QStringLiteral("/mirrors.ini"), QSettings::IniFormat);
    mirrors.beginWriteArray(QStringLiteral("mirrors"), 2);
    for (int i = 0; i < 2; ++i) {
        mirrors.setArrayIndex(i);
        mirrors.setValue(QStringLiteral("mirror"), QStringLiteral("m%1").arg(i));
    }
    mirrors.endArray();
    for (int i = 0; i < 2; ++i) {
        mirrors.beginGroup(QStringLiteral("m%1").arg(i));
        mirrors.setValue(QStringLiteral("url"), nginx.url(i));
        mirrors.endGroup();
    }
}

} // namespace

int ScaleBench::RunFigures::nextSeen(int stage) const
{
    int next = stage + 1;
    while (next < StageCount && stages[next].wall < 0)
        ++next;
    return next;
}

double ScaleBench::RunFigures::stageWall(int stage) const
{
    return stages[stage].wall < 0 ? 0 : stages[nextSeen(stage)].wall - stages[stage].wall;
}

double ScaleBench::RunFigures::stageCpu(int stage) const
{
    return stages[stage].wall < 0 ? 0 : stages[nextSeen(stage)].cpu - stages[stage].cpu;
}

ScaleBench::ScaleBench(const QList<int>& fileCounts, const QString& parentDir)
    : fileCounts(fileCounts)
    , parentDir(parentDir)
{}

ScaleBench::RunFigures ScaleBench::runUpdater(const QString& program, const QString& tempDir,
                                              const QString& logPath)
{
    QTemporaryFile peakFile(QDir::tempPath() + QStringLiteral("/bench-peak-XXXXXX"));
    if (!peakFile.open())
        fail(QStringLiteral("cannot create a file for the peak memory"));
    QProcess process;
    prepareRun(process, tempDir, logPath);

    RunFigures figures;
    QElapsedTimer clock;
    qint64 pid = 0;
    QByteArray pending;
    double lastLine = 0;
    double lastCpu = 0;
    const auto sample = [&](Sample& into) {
        if (!pid)
            pid = childOf(process.processId());
        into.wall = double(clock.nsecsElapsed()) / 1e9;
        into.cpu = std::max(processCpu(pid), 0.0);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            Sample now;
            sample(now);
            lastLine = now.wall;
            lastCpu = now.cpu;
            const QString text =
                QJsonDocument::fromJson(line).object().value(QLatin1String("text")).toString();
            for (int stage = Plan; stage < StageCount; ++stage) {
                const bool starts =
                    text == QLatin1String(StageLines[stage]) ||
                    (stage == Downloads && text == QLatin1String("No downloads needed"));
                if (starts && figures.stages[stage].wall < 0)
                    figures.stages[stage] = now;
            }
        }
    });
    clock.start();
    QStringList command{program, QStringLiteral("--json"), UpdateType, QStringLiteral("2")};
    if (!updaterPrefix.isEmpty())
        command = QStringList{QStandardPaths::findExecutable(updaterPrefix.first())} +
                  updaterPrefix.mid(1) + command;
    process.start(QStringLiteral(MEASURED_EXEC), QStringList{peakFile.fileName()} + command);
    figures.stages[Start].wall = 0;
    if (!process.waitForStarted())
        fail(QStringLiteral("cannot start ") + program);
    waitForEnd(process);
    figures.wall = double(clock.nsecsElapsed()) / 1e9;
    figures.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    figures.exitLag = figures.wall - lastLine;
    figures.stages[StageCount] = Sample{lastLine, lastCpu};
    const QList<QByteArray> measured = peakFile.readAll().split('\n');
    figures.peakMiB = measured.value(0).toDouble() / 1024.0;
    figures.cpu = measured.value(1).toDouble();
    if (figures.cpu <= 0)
        figures.cpu = lastCpu;
    return figures;
}

ScaleBench::WindowFigures ScaleBench::runWindow(const QString& program, const QString& tempDir,
                                                const QString& logPath)
{
    QTemporaryFile probeFile(QDir::tempPath() + QStringLiteral("/bench-probe-XXXXXX"));
    if (!probeFile.open())
        fail(QStringLiteral("cannot create a file for the freeze probe"));
    QProcess process;
    prepareRun(process, tempDir, logPath,
               {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                {QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(FREEZEPROBE_PLUGINS)},
                {QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
                 QStringLiteral("freezeprobe:") + probeFile.fileName()}});
    process.setStandardOutputFile(logPath, QIODevice::Append);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {UpdateType, QStringLiteral("2")});
    if (!process.waitForStarted())
        fail(QStringLiteral("cannot start ") + program);
    waitForEnd(process);
    WindowFigures figures;
    figures.wall = double(clock.nsecsElapsed()) / 1e9;
    const QList<QByteArray> lines = probeFile.readAll().split('\n');
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        lines.size() < 5 || lines[4] != "finished")
        fail(QStringLiteral("the window program's update failed; see ") + logPath);
    figures.longestStallMs = lines[0].toLongLong();
    figures.stallsOver100Ms = lines[1].toInt();
    figures.longestAt = lines[2].toDouble();
    figures.gaps = QString::fromUtf8(lines.value(5));
    return figures;
}

void ScaleBench::run()
{
    struct Row
    {
        int files;
        RunFigures update;
        RunFigures noop;
        WindowFigures window;
    };
    QList<Row> rows;
    for (int files : std::as_const(fileCounts)) {
        QTemporaryDir base((parentDir.isEmpty() ? QDir::tempPath() : parentDir) +
                           QStringLiteral("/voxharbor-scale-XXXXXX"));
        if (!base.isValid())
            fail(QStringLiteral("cannot create a directory for the scale benchmark"));
        ::chmod(QFile::encodeName(base.path()).constData(), 0755);
        SyntheticRelease release = SyntheticRelease::replacingAll(files, SmallFileSize, 5);
        const QString previous = base.filePath(QStringLiteral("release-1"));
        const QString source = base.filePath(QStringLiteral("release-2"));
        const QString published = base.filePath(QStringLiteral("published"));
        const QString root = base.filePath(QStringLiteral("root"));
        const QString tempDir = base.filePath(QStringLiteral("tmp"));
        const QString logPath = base.filePath(QStringLiteral("updater.log"));
        if (!release.write(1, previous) || !release.write(2, source) || !release.write(1, root) ||
            !QDir().mkpath(published) || !QDir().mkpath(tempDir))
            fail(QStringLiteral("cannot write the releases below ") + base.path());
        TimedRun::runChecked(BuildTree::updatePublish(),
                             {QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-k"),
                              DevKey::privateKeyPath(), QStringLiteral("-o"), published,
                              QStringLiteral("-s"), QStringLiteral("client=") + source,
                              QStringLiteral("--previous"), QStringLiteral("client=") + previous},
                             {}, base.filePath(QStringLiteral("publish.log")));
        TimedRun::runChecked(QStringLiteral("/bin/chmod"),
                             {QStringLiteral("-R"), QStringLiteral("a+rX"), published});
        const QString program = root + QStringLiteral("/update.app/Contents/MacOS/update-cli");
        if (!QDir().mkpath(root + QStringLiteral("/update.app/Contents/MacOS")) ||
            !QFile::copy(BuildTree::updateCli(), program))
            fail(QStringLiteral("cannot install update-cli below ") + root);

        NginxServer nginx({published, published});
        nginx.setWorkerUser("nobody nogroup");
        QString reason;
        if (!nginx.start(&reason))
            fail(reason);
        writeMirrors(root, nginx);

        Row row{files, {}, {}, {}};
        row.update = runUpdater(program, tempDir, logPath);
        if (row.update.exitCode != 0)
            fail(QStringLiteral("the update of %1 files failed; see %2").arg(files).arg(logPath));
        row.noop = runUpdater(program, tempDir, logPath);
        if (row.noop.exitCode != 0)
            fail(QStringLiteral("the no-op run over %1 files failed").arg(files));
        if (windowProbe) {
            // Version 1 again (version 2 only changed and removed files).
            const QString window = root + QStringLiteral("/update.app/Contents/MacOS/update");
            if (!release.write(1, root) || !QFile::copy(BuildTree::windowedUpdater(), window))
                fail(QStringLiteral("cannot put version 1 and the window program below ") + root);
            row.window = runWindow(window, tempDir, logPath);
        }
        rows << row;
    }

    std::printf("\nScale: update-cli end to end, files of %lld bytes, nine in ten changed and one "
                "in ten removed\n",
                static_cast<long long>(SmallFileSize));
    std::printf("  %-7s %8s %8s %9s %9s  %s\n", "files", "wall s", "CPU s", "peak MiB", "exit lag",
                "per file, wall/CPU us: plan, downloads, install, deletions, clean-up");
    const auto perFile = [](const RunFigures& f, int stage, int files) {
        return QStringLiteral("%1/%2")
            .arg(f.stageWall(stage) / files * 1e6, 0, 'f', 1)
            .arg(f.stageCpu(stage) / files * 1e6, 0, 'f', 1);
    };
    for (const Row& row : std::as_const(rows)) {
        QStringList stages;
        for (int stage = Plan; stage < StageCount; ++stage)
            stages << perFile(row.update, stage, row.files);
        std::printf("  %-7d %8.2f %8.2f %9.1f %9.2f  %s\n", row.files, row.update.wall,
                    row.update.cpu, row.update.peakMiB, row.update.exitLag,
                    qPrintable(stages.join(QStringLiteral(", "))));
    }
    std::printf("  no-op (every file current, all hashed):\n");
    for (const Row& row : std::as_const(rows))
        std::printf("  %-7d %8.2f %8.2f %9.1f %9.2f  plan %s\n", row.files, row.noop.wall,
                    row.noop.cpu, row.noop.peakMiB, row.noop.exitLag,
                    qPrintable(perFile(row.noop, Plan, row.files)));
    if (windowProbe) {
        std::printf("  the window program, offscreen: longest time its event loop stood still\n");
        for (const Row& row : std::as_const(rows))
            std::printf("  %-7d %8.2f  longest %lld ms (from %.2f s on), %d over 100 ms; over "
                        "50 ms (s:ms): %s\n",
                        row.files, row.window.wall,
                        static_cast<long long>(row.window.longestStallMs), row.window.longestAt,
                        row.window.stallsOver100Ms,
                        row.window.gaps.isEmpty() ? "none" : qPrintable(row.window.gaps));
    }
    if (rows.size() < 2)
        return;
    const Row& a = rows.first();
    const Row& b = rows.last();
    const auto ratio = [](double large, int largeFiles, double small, int smallFiles) {
        return (large / largeFiles) / std::max(small / smallFiles, 1e-9);
    };
    QStringList walls, cpus;
    for (int stage = Plan; stage < StageCount; ++stage) {
        walls << QStringLiteral("%1 %2")
                     .arg(QLatin1String(StageNames[stage]))
                     .arg(ratio(b.update.stageWall(stage), b.files, a.update.stageWall(stage),
                                a.files),
                          0, 'f', 2);
        cpus << QStringLiteral("%1 %2")
                    .arg(QLatin1String(StageNames[stage]))
                    .arg(
                        ratio(b.update.stageCpu(stage), b.files, a.update.stageCpu(stage), a.files),
                        0, 'f', 2);
    }
    std::printf("  per-file ratio %d / %d (target at most 1.20):\n    wall: %s, whole run %.2f\n"
                "    CPU:  %s, whole run %.2f\n    no-op plan: wall %.2f, CPU %.2f\n",
                b.files, a.files, qPrintable(walls.join(QStringLiteral(", "))),
                ratio(b.update.wall, b.files, a.update.wall, a.files),
                qPrintable(cpus.join(QStringLiteral(", "))),
                ratio(b.update.cpu, b.files, a.update.cpu, a.files),
                ratio(b.noop.stageWall(Plan), b.files, a.noop.stageWall(Plan), a.files),
                ratio(b.noop.stageCpu(Plan), b.files, a.noop.stageCpu(Plan), a.files));
}
