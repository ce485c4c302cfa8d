// Compares update-cli with the standard tools doing the same work, in the
// same run and alternating with them, and prints the figures and ratios.
//
//   bench_update [--pairs N] [--files N] [--size-mb N] [--only LIST]
//                [--scale-files A,B] [--memory-mb N] [--dir PARENT]
//                [--updater-prefix 'COMMAND ARGS'] [--link-rate MBIT] [--link-delay MS]
//
// LIST is a comma-separated choice of update, noop, scale, memory, publish,
// wire and wire-selftest (default: all but the last). Every comparison runs one warm-up round, then
// N rounds (default 5) of each command in turn; ratios are taken round by round.
// --updater-prefix runs every update-cli under a command (a profiler such
// as "perf record -g -o FILE --"); the figures then include its cost.

#include "BenchSite.h"
#include "BusyLoad.h"
#include "FigureTable.h"
#include "LinkSelfTest.h"
#include "ScaleBench.h"
#include "SyntheticRelease.h"
#include "TimedRun.h"
#include "WireBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Options
{
    int pairs = 5;
    SyntheticRelease::Options release;
    QSet<QString> only{QStringLiteral("update"), QStringLiteral("noop"),    QStringLiteral("scale"),
                       QStringLiteral("memory"), QStringLiteral("publish"), QStringLiteral("wire")};
    QList<int> scaleFiles{2000, 20000, 100000};
    qint64 memoryBytes = 2048ll << 20;
    QString dir;
    QStringList updaterPrefix;
    bool windowProbe = false;
    int busy = 0;
    ShapingProxy::Link link;
};

[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr,
                 "bench_update: %s\n"
                 "usage: bench_update [--pairs N] [--files N] [--size-mb N] [--only LIST]\n"
                 "                    [--scale-files A,B] [--memory-mb N] [--dir PARENT]\n"
                 "                    [--updater-prefix 'COMMAND ARGS'] [--window] [--busy N]\n"
                 "                    [--link-rate MBIT] [--link-delay MS]\n"
                 "LIST: update,noop,scale,memory,publish,wire,wire-selftest\n",
                 problem);
    std::exit(2);
}

Options parse(const QStringList& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usage("an option lacks its value");
            return args[++i];
        };
        auto number = [&](int low) {
            bool ok = false;
            const qint64 n = value().toLongLong(&ok);
            if (!ok || n < low)
                usage("a number is out of range");
            return n;
        };
        if (a == QLatin1String("--pairs"))
            options.pairs = int(number(1));
        else if (a == QLatin1String("--files"))
            options.release.fileCount = int(number(10));
        else if (a == QLatin1String("--size-mb"))
            options.release.totalBytes = number(1) * 1000 * 1000;
        else if (a == QLatin1String("--memory-mb"))
            options.memoryBytes = number(1) << 20;
        else if (a == QLatin1String("--dir"))
            options.dir = value();
        else if (a == QLatin1String("--updater-prefix"))
            options.updaterPrefix = value().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--only")) {
            const QStringList parts = value().split(QLatin1Char(','));
            options.only = QSet<QString>(parts.begin(), parts.end());
        } else if (a == QLatin1String("--window")) {
            options.windowProbe = true;
        } else if (a == QLatin1String("--busy")) {
            options.busy = int(number(0));
        } else if (a == QLatin1String("--link-rate")) {
            options.link.bytesPerSecond = double(number(1)) * 1e6 / 8;
        } else if (a == QLatin1String("--link-delay")) {
            options.link.delay = std::chrono::milliseconds(number(0));
        } else if (a == QLatin1String("--scale-files")) {
            options.scaleFiles.clear();
            for (const QString& n : value().split(QLatin1Char(',')))
                options.scaleFiles << n.toInt();
        } else
            usage("unknown option");
    }
    // The large files keep their share of a smaller or larger release.
    const double scale = double(options.release.totalBytes) / (600.0 * 1000 * 1000);
    for (qint64& size : options.release.largeSizes)
        size = qint64(double(size) * scale);
    return options;
}

// Counts the cores this process may be scheduled on, which can be fewer than are online, for
// example under taskset. Gives 0 when the affinity cannot be read.
int usableCores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

void runUpdate(BenchSite& site, int pairs)
{
    FigureTable table(
        QStringLiteral("Update from version 1 to 2 (%1 rounds after a warm-up; the peers split "
                       "each phase in %2 parts; update-cli syncs what it installs, and is timed "
                       "again with its syncs made no-ops for the peers that do not sync)")
            .arg(pairs)
            .arg(BenchSite::jobs()));
    const QString updater = QStringLiteral("update-cli");
    const QString updaterNoSync = QStringLiteral("update-cli, syncs skipped");
    const QString tools = QStringLiteral("standard tools");
    const QString toolsSync = QStringLiteral("standard tools + sync");
    const QString rsync = QStringLiteral("rsync --checksum");
    const QString rsyncSync = QStringLiteral("rsync --checksum --fsync");
    for (int round = 0; round <= pairs; ++round) {
        const bool warmUp = round == 0;
        QList<QPair<QString, TimedRun::Figures>> runs;
        for (const bool skipSyncs : {false, true}) {
            site.restore(BenchSite::Updater, 1);
            runs << qMakePair(skipSyncs ? updaterNoSync : updater, site.runUpdater(skipSyncs));
            site.verify(BenchSite::Updater, warmUp);
        }
        for (const bool sync : {false, true}) {
            site.restore(BenchSite::Tools, 1);
            runs << qMakePair(sync ? toolsSync : tools, site.runTools(sync));
            site.verify(BenchSite::Tools, warmUp);
            site.restore(BenchSite::Rsync, 1);
            runs << qMakePair(sync ? rsyncSync : rsync, site.runRsync(sync));
            site.verify(BenchSite::Rsync, warmUp);
        }
        if (warmUp)
            continue;
        for (const auto& run : std::as_const(runs))
            table.add(run.first, run.second);
    }
    table.print();
    // Each on both sides' terms: syncing against syncing, not against not.
    table.printRatio(updater, toolsSync);
    table.printRatio(updater, rsyncSync);
    table.printRatio(updaterNoSync, tools);
    table.printRatio(updaterNoSync, rsync);
    // And as the user gets it, safe, against peers that are not.
    table.printRatio(updater, tools);
    table.printRatio(updater, rsync);
    std::printf("  targets: at most 0.80 of the standard tools and of rsync, on both sides' "
                "terms\n");
}

void runNoop(BenchSite& site, int pairs)
{
    FigureTable table(
        QStringLiteral("No-op: the installation already at version 2 (%1 rounds after a warm-up)")
            .arg(pairs));
    site.restore(BenchSite::Tools, 2);
    site.restore(BenchSite::Rsync, 2);
    for (int round = 0; round <= pairs; ++round) {
        site.restore(BenchSite::Updater, 2);
        const TimedRun::Figures updater = site.runUpdater();
        const TimedRun::Figures md5sum = site.runMd5sum();
        const TimedRun::Figures rsync = site.runRsync(false);
        if (round == 0) {
            site.verify(BenchSite::Updater, false);
            continue;
        }
        table.add(QStringLiteral("update-cli"), updater);
        table.add(QStringLiteral("md5sum"), md5sum);
        table.add(QStringLiteral("rsync --checksum"), rsync);
    }
    table.print();
    std::printf("  (md5sum split in %d parts)\n", BenchSite::jobs());
    table.printRatio(QStringLiteral("update-cli"), QStringLiteral("md5sum"));
    table.printRatio(QStringLiteral("update-cli"), QStringLiteral("rsync --checksum"));
    std::printf("  targets: at most 0.60 of md5sum on 2 cores, at most 1.00 of rsync\n");
}

// Works without restore() or verify(): each round publishes, then runs the baseline, and the first
// round's figures are dropped.
void runPublish(BenchSite& site, int pairs)
{
    FigureTable table(
        QStringLiteral("Publishing version 2 (%1 rounds after a warm-up)").arg(pairs));
    for (int round = 0; round <= pairs; ++round) {
        const TimedRun::Figures publish = site.runPublish();
        const TimedRun::Figures baseline = site.runPublishBaseline();
        if (round == 0)
            continue;
        table.add(QStringLiteral("update-publish"), publish);
        table.add(QStringLiteral("md5sum + gzip -k"), baseline);
    }
    table.print();
    table.printRatio(QStringLiteral("update-publish"), QStringLiteral("md5sum + gzip -k"));
    std::printf("  target: at most 1.00\n");
}

// Needs no rounds or warm-up, because the peak is what counts here, not the time: one run with the
// file unpacked and one with it packed.
void runMemory(const Options& options)
{
    FigureTable table(QStringLiteral("Memory: one file of %1 MiB, new in version 2")
                          .arg(options.memoryBytes >> 20));
    for (const bool packed : {false, true}) {
        // Declared inside the loop, so the first site is destroyed before the second release of
        // this size is made.
        BenchSite site(SyntheticRelease::uniform(1, options.memoryBytes, packed, packed ? 11 : 12),
                       options.dir);
        site.prepare();
        site.restore(BenchSite::Updater, 1);
        const TimedRun::Figures figures = site.runUpdater();
        site.verify(BenchSite::Updater, true);
        table.add(packed ? QStringLiteral("update-cli, packed") : QStringLiteral("update-cli"),
                  figures);
    }
    table.print();
    std::printf("  target: peak below 50 MiB\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments().mid(1));
    ::umask(022);
    TimedRun::watchSignals();
    QElapsedTimer clock;
    clock.start();
    std::printf("bench_update: %d usable cores (of %ld online); page cache warm (every tree is "
                "read once before it is timed)\n",
                usableCores(), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
    std::unique_ptr<BusyLoad> load;
    if (options.busy > 0) {
        load = std::make_unique<BusyLoad>(options.busy,
                                          options.dir.isEmpty() ? QDir::tempPath() : options.dir);
        std::printf("%s\n", qPrintable(load->describe()));
    }
    try {
        const bool needsSite = options.only.contains(QStringLiteral("update")) ||
                               options.only.contains(QStringLiteral("noop")) ||
                               options.only.contains(QStringLiteral("publish"));
        if (needsSite) {
            BenchSite site(SyntheticRelease::generate(options.release), options.dir);
            site.setUpdaterPrefix(options.updaterPrefix);
            site.prepare();
            std::printf("release: %s\n", qPrintable(site.describe()));
            std::fflush(stdout);
            if (options.only.contains(QStringLiteral("update")))
                runUpdate(site, options.pairs);
            if (options.only.contains(QStringLiteral("noop")))
                runNoop(site, options.pairs);
            if (options.only.contains(QStringLiteral("publish")))
                runPublish(site, options.pairs);
            std::fflush(stdout);
        }
        if (options.only.contains(QStringLiteral("scale"))) {
            ScaleBench scale(options.scaleFiles, options.dir);
            scale.setUpdaterPrefix(options.updaterPrefix);
            scale.setWindowProbe(options.windowProbe);
            scale.run();
        }
        if (options.only.contains(QStringLiteral("memory")))
            runMemory(options);
        if (options.only.contains(QStringLiteral("wire"))) {
            WireBench wire(options.link, options.dir);
            wire.run(options.pairs);
        }
        if (options.only.contains(QStringLiteral("wire-selftest")) &&
            !LinkSelfTest(options.link).run())
            return 1;
    } catch (const TimedRun::Interrupted&) {
        std::fprintf(stderr, "bench_update: interrupted; servers stopped, files removed\n");
        return 128 + TimedRun::signalNumber();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_update: %s\n", e.what());
        return 1;
    }
    std::printf("\nbench_update: done in %.0f s\n", double(clock.elapsed()) / 1000.0);
    return 0;
}
