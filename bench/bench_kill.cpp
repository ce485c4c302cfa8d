// Kills update runs with SIGKILL at many points spread over every stage of
// the run, from the start of the process to the removal of the session,
// lets update-cli finish each update, and checks that the installation
// converged: exactly version 2, nothing left over, nothing else changed.
// Prints, per stage, the points tried, the runs the kill hit and those
// that did not converge, with the first failures described; exits 1 when
// any did not converge.
//
//   bench_kill [POINTS [SEED [FILES]]] [--disk] [--window]
//
// POINTS (default 1000) are shared among the stages as in the test suite's
// run; SEED (default 1) spreads them; FILES (default 300, the whole demo)
// sizes the release. The rig lives on a memory disk when there is one,
// with --disk in the system temporary directory ($TMPDIR), where syncs
// cost what they cost. --window kills the windowed program `update`
// instead (offscreen when there is no display): it writes no log, so each
// kill is timed from the moment its update makes the session directory;
// it asks the version server when it starts by itself, so one is started
// on its fixed port, which must be free.

#include "BuildTree.h"
#include "DevKey.h"
#include "KillRig.h"
#include "KillSchedule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

// The shares of the stages, as in the suite: start-up, product ini, plan,
// downloads, installation, deletions, clean-up.
constexpr int Shares[] = {4, 10, 6, 25, 45, 12, 8};

int share(int points, int stage)
{
    int total = 0;
    for (int s : Shares)
        total += s;
    return (points * Shares[stage] + total / 2) / total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList numbers;
    bool onDisk = false;
    bool window = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--disk"))
            onDisk = true;
        else if (argument == QLatin1String("--window"))
            window = true;
        else
            numbers << argument;
    }
    const int points = numbers.value(0, QStringLiteral("1000")).toInt();
    const quint32 seed = numbers.value(1, QStringLiteral("1")).toUInt();
    const int files = numbers.value(2, QString::number(ReleaseContent::DemoFiles)).toInt();
    if (points <= 0 || files <= 0) {
        std::fprintf(stderr, "usage: bench_kill [POINTS [SEED [FILES]]] [--disk] [--window]\n");
        return 2;
    }
    if (!DevKey::isTrusted()) {
        std::fprintf(stderr, "the build trusts a release key; these runs sign with the "
                             "development key\n");
        return 2;
    }
    const QString program = window ? BuildTree::windowedUpdater() : BuildTree::updateCli();
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "%s is not built\n", qPrintable(program));
        return 2;
    }

    KillRig kills(ReleaseContent::demo(1, files), ReleaseContent::demo(2, files),
                  {{QStringLiteral("Resources/_old_readme_0.txt"), "left by an earlier update\n"}},
                  QByteArray(), onDisk ? QString() : KillRig::memoryDisk());
    const QString killed = kills.isValid() ? kills.installProgram(program) : QString();
    KillSchedule::Timeline timeline;
    qint64 endUs = 0;
    if (killed.isEmpty() || !kills.calibrate(3, &timeline, &endUs)) {
        std::fprintf(stderr, "cannot set up the rig: %s\n", qPrintable(kills.errorString()));
        return 2;
    }
    const QList<KillSchedule::Stage> stages = KillSchedule::updateRunStages(
        share(points, 0), share(points, 1), share(points, 2), share(points, 3), share(points, 4),
        share(points, 5), share(points, 6));
    QList<KillSchedule::Point> schedule = KillSchedule::spread(timeline, endUs, stages, seed);
    if (window) {
        const qint64 updateStartUs = kills.updateStart(3);
        if (updateStartUs < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(kills.errorString()));
            return 2;
        }
        schedule = KillSchedule::fromUpdateStart(schedule, updateStartUs);
        if (!kills.rig().startVersionServer(2, 2, 2)) {
            std::fprintf(stderr, "%s\n", qPrintable(kills.rig().errorString()));
            return 2;
        }
    }
    std::printf("%s killed at %lld points (seed %u) of an update of %d files that takes %lld ms "
                "uninterrupted, on %s\n",
                qPrintable(QFileInfo(program).fileName()), qlonglong(schedule.size()), seed,
                ReleaseContent::demo(2, files).fileCount(), qlonglong(endUs / 1000),
                onDisk || KillRig::memoryDisk().isEmpty() ? "the temporary directory's disk"
                                                          : "a memory disk");
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    const KillRig::Summary summary = kills.trials(
        killed,
        window ? QStringList{QStringLiteral("--nouser"), UpdateRig::UpdateType, QStringLiteral("2")}
               : KillRig::updateArguments(),
        schedule, !window, 5);
    std::printf("%s\n", qPrintable(summary.report(stages)));
    std::printf("%.1f s, %.0f ms a point\n", clock.elapsed() / 1000.0,
                double(clock.elapsed()) / qMax(1, summary.points));
    for (const QString& failure : summary.failures)
        std::printf("\n%s\n", qPrintable(failure));
    return summary.diverged == 0 ? 0 : 1;
}
