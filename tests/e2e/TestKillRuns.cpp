#include "TestKillRuns.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "E2eChecks.h"
#include "KillRig.h"
#include "KillSchedule.h"
#include "TreeBuilder.h"
#include "UpdaterRun.h"

#include <QFileInfo>
#include <QMap>
#include <QtTest>

namespace {

constexpr quint32 Seed = 20240611;
// Failures described in full in the report; the rest are counted.
constexpr int DescribedFailures = 3;
// A third of the demo's files: the same kinds of work, in a third of the time.
constexpr int DemoFiles = 60;
constexpr int Calibrations = 3;

QStringList cliArguments()
{
    return {QStringLiteral("--json"), UpdateRig::UpdateType, QStringLiteral("2")};
}

// A displaced copy that an earlier update left beside a file version 2
// replaces: the installation sets it aside and removes it.
QMap<QString, QByteArray> staleCopies()
{
    return {{QStringLiteral("Resources/_old_readme_0.txt"), "left by an earlier update\n"}};
}

} // namespace

void TestKillRuns::initTestCase()
{
    if (!DevKey::isTrusted())
        QSKIP("the build trusts a release key; these runs sign with the development key");
}

void TestKillRuns::killedAnywhere_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // Whether the program writes --json lines to wait for; otherwise every
    // kill is timed from the start of the process.
    QTest::addColumn<bool>("readsLog");
    // How much later than update-cli the program starts its run.
    QTest::addColumn<int>("startDelayMs");
    // Points per stage: start-up, product ini, plan, downloads,
    // installation, deletions, clean-up.
    QTest::addColumn<QList<int>>("points");

    // clang-format off
    QTest::newRow("update-cli") << BuildTree::updateCli() << cliArguments() << true << 0 << QList<int>{4, 10, 6, 25, 45, 12, 8};
    // clang-format on
}

// Every kill is followed by a run of update-cli with the same arguments,
// after which the installation must equal version 2 exactly (the special
// file's displaced copy aside), with no scratch, set-aside or partial
// file anywhere, the session directory and its record gone, and nothing
// outside the installation changed.
void TestKillRuns::killedAnywhere()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, readsLog);
    QFETCH(int, startDelayMs);
    QFETCH(QList<int>, points);
    if (!QFileInfo(program).isExecutable())
        QSKIP(qPrintable(program + QStringLiteral(" is not built")));

    KillRig kills(ReleaseContent::demo(1, DemoFiles), ReleaseContent::demo(2, DemoFiles),
                  staleCopies(), QByteArray(), KillRig::memoryDisk());
    RIG_VERIFY(kills, kills.isValid());
    const QString killed = kills.installProgram(program);
    QVERIFY(!killed.isEmpty());

    // The quickest of a few whole runs: a disk that stalls once would
    // stretch a stage of the timeline beyond what the runs killed take.
    KillSchedule::Timeline timeline;
    qint64 endUs = 0;
    for (int i = 0; i < Calibrations; ++i) {
        KillSchedule::Timeline candidate;
        qint64 candidateEndUs = 0;
        RIG_VERIFY(kills, kills.reset());
        RIG_VERIFY(kills,
                   kills.calibrate(kills.updateCli(), cliArguments(), &candidate, &candidateEndUs));
        const QString calibrated = kills.divergence(*kills.run(kills.updateCli(), cliArguments()));
        QVERIFY2(calibrated.isEmpty(), qPrintable(calibrated));
        if (i == 0 || candidateEndUs < endUs) {
            timeline = candidate;
            endUs = candidateEndUs;
        }
    }
    QList<KillSchedule::Point> schedule = KillSchedule::spread(
        timeline, endUs,
        KillSchedule::updateRunStages(points[0], points[1], points[2], points[3], points[4],
                                      points[5], points[6]),
        Seed);
    if (!readsLog)
        schedule = KillSchedule::fromStart(schedule, qint64(startDelayMs) * 1000);

    int landed = 0;
    QStringList failures;
    QMap<QString, int> killsPerStage;
    for (const KillSchedule::Point& point : std::as_const(schedule)) {
        RIG_VERIFY(kills, kills.reset());
        const KillRig::Outcome outcome = kills.kill(killed, arguments, point, readsLog);
        if (outcome.killed) {
            ++landed;
            ++killsPerStage[point.stage];
        }
        const QString problem = kills.divergence(*kills.run(kills.updateCli(), cliArguments()));
        if (problem.isEmpty())
            continue;
        if (failures.size() < DescribedFailures)
            failures << QStringLiteral("killed at %1 (last line seen: \"%2\"):\n%3")
                            .arg(point.describe(), outcome.lastLine, problem);
        else
            failures << point.describe();
    }
    QStringList stages;
    for (auto it = killsPerStage.cbegin(); it != killsPerStage.cend(); ++it)
        stages << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    qInfo("an uninterrupted run takes %lld ms", endUs / 1000);
    qInfo("%d points, %d runs killed (%s), %lld did not converge", int(schedule.size()), landed,
          qPrintable(stages.join(QStringLiteral(", "))), qlonglong(failures.size()));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 points did not converge:\n")
                                                .arg(failures.size())
                                                .arg(schedule.size()) +
                                            failures.join(QStringLiteral("\n\n"))));
}
