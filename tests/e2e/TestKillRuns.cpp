#include "TestKillRuns.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "E2eChecks.h"
#include "KillRig.h"
#include "KillSchedule.h"

#include <QFileInfo>
#include <QMap>
#include <QtTest>

namespace {

constexpr quint32 Seed = 20240611;
// A fifth of the demo's files: the same kinds of work in a fraction of the
// time, so that many runs fit in the suite.
constexpr int DemoFiles = 60;
constexpr int Calibrations = 3;

// A displaced copy that an earlier update left beside a file version 2
// replaces: the installation sets it aside and removes it.
QMap<QString, QByteArray> staleCopies()
{
    return {{QStringLiteral("Resources/_old_readme_0.txt"), "left by an earlier update\n"}};
}

} // namespace

void TestKillRuns::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

void TestKillRuns::killedAnywhere_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // Whether the program writes --json lines to wait for; otherwise every
    // kill is timed from the moment its update makes its session directory.
    QTest::addColumn<bool>("readsLog");
    // Points per stage: start-up, product ini, plan, downloads,
    // installation, deletions, clean-up.
    QTest::addColumn<QList<int>>("points");
    // Kills that must have come while the program ran (a point after the
    // end of a quicker run comes too late).
    QTest::addColumn<int>("minimumKills");

    const QStringList cliArguments = KillRig::updateArguments();
    const QStringList window{QStringLiteral("--nouser"), UpdateRig::UpdateType,
                             QStringLiteral("2")};
    // clang-format off
    QTest::newRow("update-cli")                       << BuildTree::updateCli()       << cliArguments << true  << QList<int>{4, 10, 6, 25, 45, 12, 8} << 100;
    QTest::newRow("update-cli, timed from its session") << BuildTree::updateCli()     << cliArguments << false << QList<int>{1, 1, 1, 2, 3, 1, 1}     << 5;
    // The window program begins its update 2 s after it is shown; with
    // --nouser it asks the version server first, whatever the version
    // given (so its row needs the version port).
    QTest::newRow("update")                           << BuildTree::windowedUpdater() << window       << false << QList<int>{0, 1, 1, 2, 4, 1, 1}     << 8;
    // clang-format on
}

// Every kill is followed by a run of update-cli with the same version,
// after which the installation must equal version 2 exactly (the special
// file's displaced copy aside), with no scratch, set-aside or partial
// file anywhere, the session directory and its record gone, and nothing
// outside the installation changed.
void TestKillRuns::killedAnywhere()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, readsLog);
    QFETCH(QList<int>, points);
    QFETCH(int, minimumKills);
    if (!QFileInfo(program).isExecutable())
        QSKIP(qPrintable(program + QStringLiteral(" is not built")));

    KillRig kills(ReleaseContent::demo(1, DemoFiles), ReleaseContent::demo(2, DemoFiles),
                  staleCopies(), QByteArray(), KillRig::memoryDisk());
    RIG_VERIFY(kills, kills.isValid());
    const QString killed = kills.installProgram(program);
    QVERIFY(!killed.isEmpty());
    if (arguments.contains(QStringLiteral("--nouser")))
        RIG_VERIFY(kills.rig(), kills.rig().startVersionServer(2, 2, 2));

    KillSchedule::Timeline timeline;
    qint64 endUs = 0;
    RIG_VERIFY(kills, kills.calibrate(Calibrations, &timeline, &endUs));
    const QList<KillSchedule::Stage> stages = KillSchedule::updateRunStages(
        points[0], points[1], points[2], points[3], points[4], points[5], points[6]);
    QList<KillSchedule::Point> schedule = KillSchedule::spread(timeline, endUs, stages, Seed);
    if (!readsLog) {
        const qint64 updateStartUs = kills.updateStart(Calibrations);
        RIG_VERIFY(kills, updateStartUs >= 0);
        schedule = KillSchedule::fromUpdateStart(schedule, updateStartUs);
    }

    const KillRig::Summary summary = kills.trials(killed, arguments, schedule, readsLog);
    qInfo("an uninterrupted run takes %lld ms; seed %u\n%s", endUs / 1000, Seed,
          qPrintable(summary.report(stages)));
    QVERIFY2(summary.failures.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 points did not converge:\n")
                            .arg(summary.diverged)
                            .arg(summary.points) +
                        summary.failures.join(QStringLiteral("\n\n"))));
    QVERIFY2(summary.killed >= minimumKills, "too many kills came after the end of the run");
}
