#include "TestInstallationLock.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "E2eChecks.h"
#include "KillRig.h"
#include "TreeBuilder.h"
#include "UpdaterRun.h"
#include "fileops/InstallJournal.h"

#include <QJsonObject>
#include <QtTest>

#include <csignal>

namespace {

constexpr int DemoFiles = 60;
constexpr int TogetherTrials = 12;
constexpr int PausedTrials = 3;
// Slow enough that an update lasts well beyond the start of a second
// process, however busy the machine.
const QByteArray MirrorRate = QByteArrayLiteral("384k");

const QString HeldText = QStringLiteral("Another update of this installation");

// Empty when `run` is the one that found the installation locked: exit
// code 1, the reason on standard error and as a fatal JSON event, and a
// result of "error".
QString refusalProblem(const UpdaterRun& run)
{
    QStringList problems;
    if (run.exitCode() != 1)
        problems << QStringLiteral("exit code %1").arg(run.exitCode());
    if (!QString::fromLocal8Bit(run.standardError()).contains(HeldText))
        problems << QStringLiteral("no reason on standard error");
    bool fatal = false;
    for (const QJsonObject& line : run.jsonLines())
        fatal = fatal || (line.value(QLatin1String("type")).toString() == QLatin1String("fatal") &&
                          line.value(QLatin1String("text")).toString().contains(HeldText));
    if (!fatal)
        problems << QStringLiteral("no fatal event");
    if (run.result() != QLatin1String("error"))
        problems << QStringLiteral("result '%1'").arg(run.result());
    if (!run.messages().isEmpty())
        problems << QStringLiteral("it logged: ") + run.messages().join(QStringLiteral("; "));
    return problems.isEmpty()
               ? QString()
               : problems.join(QStringLiteral(", ")) + QStringLiteral("\n") + run.describe();
}

} // namespace

void TestInstallationLock::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

// Both started at the same moment, many times over: one updates, the other
// is refused, and the installation is exactly version 2.
void TestInstallationLock::startedTogether()
{
    KillRig rig(ReleaseContent::demo(1, DemoFiles), ReleaseContent::demo(2, DemoFiles), {},
                MirrorRate, KillRig::memoryDisk());
    RIG_VERIFY(rig, rig.isValid());
    for (int trial = 0; trial < TogetherTrials; ++trial) {
        RIG_VERIFY(rig, rig.reset());
        UpdaterRun first(rig.updateCli(), KillRig::updateArguments(), rig.environment());
        UpdaterRun second(rig.updateCli(), KillRig::updateArguments(), rig.environment());
        QVERIFY(first.start());
        QVERIFY(second.start());
        QVERIFY2(first.waitForEnd(UpdateRig::UpdaterTimeoutMs), qPrintable(first.describe()));
        QVERIFY2(second.waitForEnd(UpdateRig::UpdaterTimeoutMs), qPrintable(second.describe()));

        const bool firstUpdated = first.exitCode() == 0;
        const bool secondUpdated = second.exitCode() == 0;
        QVERIFY2(firstUpdated != secondUpdated,
                 qPrintable(QStringLiteral("trial %1: not exactly one updated:\n%2\n%3")
                                .arg(trial)
                                .arg(first.describe(), second.describe())));
        const UpdaterRun& updating = firstUpdated ? first : second;
        const UpdaterRun& refused = firstUpdated ? second : first;
        const QString refusal = refusalProblem(refused);
        QVERIFY2(refusal.isEmpty(),
                 qPrintable(QStringLiteral("trial %1: %2").arg(trial).arg(refusal)));
        const QString divergence = rig.divergence(updating);
        QVERIFY2(divergence.isEmpty(),
                 qPrintable(QStringLiteral("trial %1: %2").arg(trial).arg(divergence)));
    }
}

// The first stopped with SIGSTOP while its journal exists, in the middle
// of its installation: the second is refused at once and changes nothing,
// neither the installation nor the journal; the first, let go on, ends
// with exactly version 2.
void TestInstallationLock::secondStartWhileTheFirstIsPaused()
{
    KillRig rig(ReleaseContent::demo(1, DemoFiles), ReleaseContent::demo(2, DemoFiles), {},
                QByteArray(), KillRig::memoryDisk());
    RIG_VERIFY(rig, rig.isValid());
    const QString journal = InstallJournal::pathIn(rig.rig().installRoot());
    int paused = 0;
    for (int attempt = 0; paused < PausedTrials && attempt < 4 * PausedTrials; ++attempt) {
        RIG_VERIFY(rig, rig.reset());
        UpdaterRun first(rig.updateCli(), KillRig::updateArguments(), rig.environment());
        QVERIFY(first.start());
        if (!rig.waitForJournal(first)) {
            // Over before the journal could be seen: another try.
            QVERIFY(first.waitForEnd(UpdateRig::UpdaterTimeoutMs));
            continue;
        }
        first.interrupt(SIGSTOP);
        QVERIFY(first.waitUntilStopped(UpdateRig::UpdaterTimeoutMs));
        ++paused;
        const TreeSnapshot before = rig.rig().clientSnapshot();
        const QByteArray journalBefore = treebuilder::readFile(journal);

        UpdaterRun second(rig.updateCli(), KillRig::updateArguments(), rig.environment());
        QVERIFY(second.start());
        QVERIFY2(second.waitForEnd(UpdateRig::UpdaterTimeoutMs),
                 "the second run waited for the first");
        const QString refusal = refusalProblem(second);
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        const TreeSnapshot after = rig.rig().clientSnapshot();
        QVERIFY2(after == before, qPrintable(after.diff(before)));
        QCOMPARE(treebuilder::readFile(journal), journalBefore);
        first.interrupt(SIGCONT);

        QVERIFY2(first.waitForEnd(UpdateRig::UpdaterTimeoutMs), qPrintable(first.describe()));
        const QString divergence = rig.divergence(first);
        QVERIFY2(divergence.isEmpty(), qPrintable(divergence));
    }
    QVERIFY2(paused == PausedTrials, "the journal never showed while an update ran");
}
