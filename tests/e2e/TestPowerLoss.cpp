#include "TestPowerLoss.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "E2eChecks.h"
#include "KillRig.h"
#include "PowerLossRig.h"
#include "PublishPowerLossRig.h"
#include "filesystem/FilePlatform.h"

#include <QtTest>

#include <memory>
#include <random>

namespace {

constexpr quint32 Seed = 20270102;
constexpr int DemoFiles = 40;
constexpr int UpdatePoints = 16;
constexpr int PublishPoints = 12;
constexpr int StatesPerPoint = 2;

QString failures(const CrashModel::Summary& summary)
{
    return summary.report() + QStringLiteral("\n") + summary.failures.join(QStringLiteral("\n\n"));
}

} // namespace

void TestPowerLoss::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

void TestPowerLoss::updateSurvivesPowerLoss()
{
    PowerLossRig rig(ReleaseContent::demo(1, DemoFiles), ReleaseContent::demo(2, DemoFiles),
                     BuildTree::fsRecorder(), KillRig::memoryDisk());
    RIG_VERIFY(rig, rig.isValid());
    std::mt19937 random(Seed);
    const QList<int> points = rig.model().spreadPoints(UpdatePoints, random);
    const CrashModel::Summary summary = rig.trials(points, StatesPerPoint, random);
    qInfo("the recorded update made %d operations, %lld of them syncs; seed %u\n%s",
          rig.model().operationCount(), qlonglong(rig.model().syncPoints().size()), Seed,
          qPrintable(summary.report()));
    QVERIFY2(summary.diverged == 0, qPrintable(failures(summary)));
}

void TestPowerLoss::publicationSurvivesPowerLoss_data()
{
    QTest::addColumn<bool>("replacing");
    QTest::newRow("a new version") << false;
    QTest::newRow("replacing a version") << true;
}

void TestPowerLoss::publicationSurvivesPowerLoss()
{
    QFETCH(bool, replacing);
    if (replacing && !FilePlatform::hasExchange())
        QSKIP("this platform's file calls cannot swap two directories, which --replace needs");
    const ReleaseContent old = ReleaseContent::demo(2, DemoFiles);
    PublishPowerLossRig rig(ReleaseContent::demo(3, DemoFiles), replacing ? &old : nullptr,
                            BuildTree::fsRecorder());
    RIG_VERIFY(rig, rig.isValid());
    std::mt19937 random(Seed);
    const QList<int> points = rig.model().spreadPoints(PublishPoints, random);
    const CrashModel::Summary summary = rig.trials(points, StatesPerPoint, random);
    qInfo("the recorded publication made %d operations; seed %u\n%s", rig.model().operationCount(),
          Seed, qPrintable(summary.report()));
    QVERIFY2(summary.diverged == 0, qPrintable(failures(summary)));
}
