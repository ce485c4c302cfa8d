/*
 * Measures whether the engine's CPU time per file stays level as a release grows. For each file
 * count it publishes a release of small files, serves it through nginx and runs the update
 * pipeline twice inside this process: first into an empty root, then on the same root, which is
 * current by then. Stage times are differences between CPU readings taken as the stages finish.
 * The table gives them per file, followed by the ratio between the last and the first count.
 */
#include "ScaleBench.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "NginxServer.h"
#include "SyntheticRelease.h"
#include "TimedRun.h"
#include "app/Configuration.h"
#include "crypto/RsaHelpers.h"
#include "download/Mirrors.h"
#include "engine/MainTaskSpecification.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr qint64 SmallFileSize = 2048;
const QString UpdateType = QStringLiteral("client_macosx");

// User plus system time of all threads of this process, in seconds: 2 s and 300000 us of user time
// with 1 s and 200000 us of system time give 3.5. Child processes are not included, so the servers
// and update-publish do not distort the stage figures.
double processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

} // namespace

ScaleBench::ScaleBench(const QList<int>& fileCounts, const QString& parentDir)
    : fileCounts(fileCounts)
    , parentDir(parentDir)
{}

// Runs one complete update of root and returns the CPU time of three of its stages and the wall
// time of the whole. It blocks in a local event loop until the pipeline finishes, is canceled or
// the benchmark is interrupted.
ScaleBench::StageCpu ScaleBench::runPipeline(const QString& root, const QString& sessionDir,
                                             int files)
{
    Configuration::setAppRootPathOverride(root);
    Configuration configuration;
    configuration.updateType = UpdateType;
    configuration.clientVersion = 2;
    configuration.tempDir = sessionDir;
    configuration.downloadStreams = 6;
    Mirrors mirrors;
    if (!mirrors.initDefault(root + QStringLiteral("/mirrors.ini"), 2))
        fail(QStringLiteral("cannot read the mirror list"));
    QNetworkAccessManager network;
    // Keeps a proxy configured on the machine out of the loopback transfers.
    network.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    crypt_init();

    MainTaskSpecification pipeline(&network, &mirrors, &configuration, nullptr, 1.0);
    QEventLoop loop;
    QObject::connect(&pipeline, &TaskSpecification::finished, &loop, &QEventLoop::quit);
    // Cancellation has to end the loop as well, or a failed update would leave it waiting; the
    // state is checked afterwards.
    QObject::connect(&pipeline, &TaskSpecification::canceled, &loop, &QEventLoop::quit);
    // The engine's once-a-second sample, which is also the downloads' clock.
    QTimer tick;
    // The counters are required by timeTick() but not used here. The tick also notices an
    // interruption: it ends the loop, and checkInterrupted() follows right after it.
    QObject::connect(&tick, &QTimer::timeout, &pipeline, [&] {
        quint64 done = 0, total = 0, speed = 0;
        bool downloading = false;
        pipeline.timeTick(done, total, speed, downloading);
        if (TimedRun::interrupted())
            loop.quit();
    });
    tick.start(1000);

    QList<double> ends;
    QList<qint64> wallEnds;
    QElapsedTimer clock;
    clock.start();
    // The first entry is the reading before the start. Every later one is added when a stage
    // finishes, so entry i belongs to the end of stage i, counted from 1.
    ends << processCpu();
    pipeline.execute();
    // The stages are connected after execute(). One that finished inside that call would go
    // unrecorded, and the check for six entries below would then reject the run.
    for (TaskSpecification* stage : pipeline.getSubTasks())
        QObject::connect(stage, &TaskSpecification::finished, &loop, [&ends, &wallEnds, &clock] {
            ends << processCpu();
            wallEnds << clock.nsecsElapsed();
        });
    loop.exec();
    TimedRun::checkInterrupted();
    // The override outlives the configuration object, so it is cleared before the check that may
    // throw for an unfinished update.
    Configuration::setAppRootPathOverride(QString());
    // Six entries are the start and the ends of five stages. With fewer, the differences below
    // would read past the list or belong to the wrong stages.
    if (pipeline.getState() != TaskSpecification::Finished || ends.size() != 6)
        fail(QStringLiteral("the update of %1 files did not finish").arg(files));

    // Readings of 0, 0.1, 0.5, 2.0, 2.4 and 2.5 s give 0.4 for plan, 1.5 for downloads and 0.4 for
    // install. The first and the last stage appear only in the wall time.
    StageCpu cpu;
    // ends[0] is the start; the stages end in order.
    cpu.plan = ends[2] - ends[1];
    cpu.downloads = ends[3] - ends[2];
    cpu.install = ends[4] - ends[3];
    cpu.wall = double(clock.elapsed()) / 1000.0;
    // wallEnds has no entry for the start, so the stages are numbered from 0 here and the first
    // one is not printed.
    if (qEnvironmentVariableIsSet("BENCH_STAGE_WALLS"))
        for (int i = 1; i < wallEnds.size(); ++i)
            std::printf("    stage %d: %.3f s\n", i, double(wallEnds[i] - wallEnds[i - 1]) / 1e9);
    return cpu;
}

void ScaleBench::run()
{
    struct Row
    {
        int files;
        StageCpu fresh;
        StageCpu current;
    };
    QList<Row> rows;
    for (int files : std::as_const(fileCounts)) {
        // Each file count gets its own directory, removed at the end of the iteration. The server
        // is declared later and is therefore destroyed before its tree.
        QTemporaryDir base((parentDir.isEmpty() ? QDir::tempPath() : parentDir) +
                           QStringLiteral("/voxharbor-scale-XXXXXX"));
        if (!base.isValid())
            fail(QStringLiteral("cannot create a directory for the scale benchmark"));
        ::chmod(QFile::encodeName(base.path()).constData(), 0755);
        SyntheticRelease release = SyntheticRelease::uniform(files, SmallFileSize, false, 5);
        const QString source = base.filePath(QStringLiteral("release"));
        const QString published = base.filePath(QStringLiteral("published"));
        const QString root = base.filePath(QStringLiteral("root"));
        if (!release.write(2, source) || !QDir().mkpath(root) || !QDir().mkpath(published))
            fail(QStringLiteral("cannot write the release below ") + base.path());
        TimedRun::runChecked(BuildTree::updatePublish(),
                             {QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-k"),
                              DevKey::privateKeyPath(), QStringLiteral("-o"), published,
                              QStringLiteral("-s"), QStringLiteral("client=") + source},
                             {}, base.filePath(QStringLiteral("publish.log")));
        // The capital X adds the execute bit to directories, but not to plain files that had none,
        // so that nginx's workers can enter and read the tree under another user.
        TimedRun::runChecked(QStringLiteral("/bin/chmod"),
                             {QStringLiteral("-R"), QStringLiteral("a+rX"), published});

        NginxServer nginx({published, published});
        nginx.setWorkerUser("nobody nogroup");
        QString reason;
        if (!nginx.start(&reason))
            fail(reason);
        {
            // QSettings writes the file at the latest when it is destroyed. The block ends its
            // life before runPipeline() reads mirrors.ini.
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
        Row row{files, {}, {}};
        const QString firstSession = base.filePath(QStringLiteral("session-1"));
        const QString secondSession = base.filePath(QStringLiteral("session-2"));
        QDir().mkpath(firstSession);
        QDir().mkpath(secondSession);
        // The order matters: the first run finds only mirrors.ini in the root and installs
        // everything, which makes the second one measure a root where all files are current.
        // Separate session directories keep the first run's temporary files out of the second.
        row.fresh = runPipeline(root, firstSession, files);
        row.current = runPipeline(root, secondSession, files);
        rows << row;
    }

    std::printf("\nScale: CPU time per file (all threads), %lld-byte files\n",
                static_cast<long long>(SmallFileSize));
    std::printf("  %-8s %-16s %-16s %-16s %-22s %s\n", "files", "plan, new us", "downloads us",
                "install us", "plan, all current us", "wall s (new, current)");
    for (const Row& row : std::as_const(rows)) {
        // Seconds are divided by the count and shown in microseconds: 0.5 s for 10000 files prints
        // as 50.0.
        const double n = row.files;
        std::printf("  %-8d %-16.1f %-16.1f %-16.1f %-22.1f %.2f, %.2f\n", row.files,
                    row.fresh.plan / n * 1e6, row.fresh.downloads / n * 1e6,
                    row.fresh.install / n * 1e6, row.current.plan / n * 1e6, row.fresh.wall,
                    row.current.wall);
    }
    // Compares the first and last counts as given, so the list should run from small to large for
    // the ratio to show growth.
    if (rows.size() >= 2) {
        const Row& a = rows.first();
        const Row& b = rows.last();
        // If 10000 files take 1.1 s and 1000 take 0.1 s, that is 110 us against 100 us per file, a
        // ratio of 1.10. The lower bound covers a stage that measured no CPU time. The target is
        // only printed; exceeding it does not make the run fail.
        auto ratio = [&](double x, double y) {
            return (x / b.files) / std::max(y / a.files, 1e-12);
        };
        std::printf("  per-file ratio %d / %d: plan %.2f, downloads %.2f, install %.2f, plan "
                    "(all current) %.2f; target at most 1.20\n",
                    b.files, a.files, ratio(b.fresh.plan, a.fresh.plan),
                    ratio(b.fresh.downloads, a.fresh.downloads),
                    ratio(b.fresh.install, a.fresh.install), ratio(b.current.plan, a.current.plan));
    }
}
