#include "TestMainTask.h"

#include "DevKey.h"
#include "EngineFixture.h"
#include "SignalRecorder.h"
#include "SmallDisk.h"
#include "TreeBuilder.h"
#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"
#include "download/Mirrors.h"
#include "engine/MainTaskSpecification.h"
#include "engine/PendingFilesTaskSpecification.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "patch/PatchDownloadTaskSpecification.h"
#include "plan/MakeDownloadReplaceListTaskSpecification.h"

#include <QNetworkAccessManager>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int RunTimeoutMs = 20000;

// Large enough that the plan leaves its check to run beside the downloads.
QByteArray largeFile(char last)
{
    QByteArray bytes(17 << 20, 'x');
    for (qsizetype i = 0; i < bytes.size(); i += 4096)
        bytes[i] = char(i / 4096);
    bytes.back() = last;
    return bytes;
}

const QString LargeName = QStringLiteral("big.dat");

// The root task on the fixture's mirror, with a session directory.
struct Run
{
    explicit Run(EngineFixture& fixture)
        : task(&manager, &mirrors, &fixture.configuration, nullptr, 1.0)
    {
        // The task was given a pointer to this configuration, so a session directory set after its
        // construction is still in place before execute().
        fixture.configuration.tempDir = session.path();
        mirrors.initDefault(fixture.rootFile(QStringLiteral("mirrors.ini")),
                            EngineFixture::Version);
        recorder.watch(&task, QStringLiteral("root"));
    }
    // Members are destroyed in reverse order: the task goes before the mirrors and the network
    // manager it points to, so keep it declared after them.
    QTemporaryDir session;
    QNetworkAccessManager manager;
    Mirrors mirrors;
    MainTaskSpecification task;
    SignalRecorder recorder;
};

} // namespace

void TestMainTask::stagesAndWeights()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    Run run(fixture);
    run.task.execute();

    const QList<TaskSpecification*> stages = run.task.getSubTasks();
    QCOMPARE(stages.size(), 7);
    QVERIFY(qobject_cast<IniDownloadTaskSpecification*>(stages[0]));
    QVERIFY(qobject_cast<MakeDownloadReplaceListTaskSpecification*>(stages[1]));
    QVERIFY(qobject_cast<PatchDownloadTaskSpecification*>(stages[2]));
    QVERIFY(qobject_cast<DownloadFileListTaskSpecification*>(stages[3]));
    QVERIFY(qobject_cast<PendingFilesTaskSpecification*>(stages[4]));
    QVERIFY(qobject_cast<FileReplaceListTaskSpecification*>(stages[5]));
    QVERIFY(qobject_cast<FileDeleteListTaskSpecification*>(stages[6]));
    QList<double> weights;
    for (const TaskSpecification* stage : stages)
        weights << stage->getParentProgressRange();
    QCOMPARE(weights, (QList<double>{0.1, 0.05, 0.02, 0.36, 0.02, 0.4, 0.05}));
    QCOMPARE(run.task.getConcurrency(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::Finished, RunTimeoutMs);
    const QStringList messages =
        run.recorder.of(QStringLiteral("root")).filter(QStringLiteral(":message "));
    QCOMPARE(messages.first(), QStringLiteral("root:message Starting update process"));
    QCOMPARE(run.task.getProgress(), 1.0);
    QCOMPARE(run.task.getFileSpecifications().replaceList.size(), 2);
    // Dropped once the files were fetched.
    QVERIFY(run.task.getFileSpecifications().downloadList.isEmpty());
    QCOMPARE(treebuilder::readFile(fixture.rootFile(QStringLiteral("readme.txt"))),
             QByteArray("new readme"));
    // The journal went once the deletions were on disk.
    QVERIFY(!InstallJournal::existsIn(Configuration::getAppRootPath()));
}

void TestMainTask::failedFirstStageStopsTheRest()
{
    EngineFixture fixture;
    // The fixture lists a single mirror, so a 404 there leaves no other place to fetch the product
    // ini from.
    fixture.server.respond(EngineFixture::remote(QStringLiteral("client_macosx.ini")), 404);
    Run run(fixture);
    run.task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::ErrorCanceled, RunTimeoutMs);

    const QList<TaskSpecification*> stages = run.task.getSubTasks();
    QCOMPARE(stages[0]->getState(), TaskSpecification::ErrorCanceled);
    // A failed stage must leave its successors untouched: the loop starts at 1 because stage 0 is
    // the one that failed.
    for (int i = 1; i < stages.size(); ++i)
        QCOMPARE(stages[i]->getState(), TaskSpecification::NotStarted);
    const FileSpecifications& plan = run.task.getFileSpecifications();
    QVERIFY(plan.downloadList.isEmpty() && plan.replaceList.isEmpty() && plan.deleteList.isEmpty());
    QCOMPARE(run.recorder.of(QStringLiteral("root")).last(), QStringLiteral("root:canceled"));
    QVERIFY(!QFileInfo::exists(fixture.rootFile(QStringLiteral("readme.txt"))));
}

void TestMainTask::progressAfterPlanIsAtLeastItsShare()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    fixture.server.setRoute(
        EngineFixture::remote(QStringLiteral("client/readme.txt")),
        FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders, "new readme"));
    Run run(fixture);
    run.task.execute();
    TaskSpecification* downloads = run.task.getSubTasks().at(3);

    QTRY_COMPARE_WITH_TIMEOUT(downloads->getState(), TaskSpecification::Running, RunTimeoutMs);

    QVERIFY2(run.task.getProgress() >= 0.15 - 1e-9,
             qPrintable(QString::number(run.task.getProgress())));

    run.task.userCanceled();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::UserCanceled, RunTimeoutMs);
    QCOMPARE(run.task.getSubTasks().at(4)->getState(), TaskSpecification::NotStarted);
}

void TestMainTask::resetEmptiesPlanAndRebuildsStages()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    fixture.server.setRoute(
        EngineFixture::remote(QStringLiteral("client/readme.txt")),
        FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders, "new readme"));
    Run run(fixture);
    run.task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getSubTasks().at(3)->getState(), TaskSpecification::Running,
                              RunTimeoutMs);
    QVERIFY(!run.task.getFileSpecifications().downloadList.isEmpty());
    run.task.userCanceled();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::UserCanceled, RunTimeoutMs);
    const QPointer<TaskSpecification> oldStage = run.task.getSubTasks().at(0);

    run.recorder.clear();
    run.task.reset();
    QCOMPARE(run.task.getState(), TaskSpecification::NotStarted);
    QVERIFY(run.task.getSubTasks().isEmpty());
    const FileSpecifications& plan = run.task.getFileSpecifications();
    QVERIFY(plan.downloadList.isEmpty() && plan.replaceList.isEmpty() && plan.deleteList.isEmpty());
    QCOMPARE(run.recorder.events, QStringList{QStringLiteral("root:progress 0")});
    QTRY_VERIFY(oldStage.isNull()); // deleted through the event loop

    fixture.server.serve(EngineFixture::remote(QStringLiteral("client/readme.txt")), "new readme");
    run.task.execute();
    QCOMPARE(run.task.getSubTasks().size(), 7);
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::Finished, RunTimeoutMs);
}

void TestMainTask::largeFilesAreCheckedBesideTheDownloads_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("fetchedEarlier");
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<int>("fetches");
    QTest::addColumn<int>("installs");
    QTest::addColumn<int>("downloads");

    // The readme is always fetched and installed.
    QTest::newRow("current: left alone") << false << false << false << 0 << 1 << 1;
    QTest::newRow("changed, same size: fetched and installed")
        << true << false << false << 1 << 2 << 2;
    QTest::newRow("changed, fetched earlier: installed") << true << true << false << 0 << 2 << 1;
    QTest::newRow("changed, a check: counted") << true << false << true << 0 << 2 << 2;
}

void TestMainTask::largeFilesAreCheckedBesideTheDownloads()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QFETCH(bool, changed);
    QFETCH(bool, fetchedEarlier);
    QFETCH(bool, checkOnly);
    QFETCH(int, fetches);
    QFETCH(int, installs);
    QFETCH(int, downloads);
    const QByteArray installed = largeFile('a');
    const QByteArray published = changed ? largeFile('b') : installed;
    EngineFixture fixture(
        {{QStringLiteral("readme.txt"), QByteArrayLiteral("new readme")}, {LargeName, published}});
    treebuilder::writeFile(fixture.root(), LargeName, installed);
    Run run(fixture);
    if (fetchedEarlier)
        treebuilder::writeFile(run.session.path(), LargeName, published);
    run.task.setPlanOnly(checkOnly);
    run.task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::Finished, RunTimeoutMs);

    QCOMPARE(fixture.server.hits(EngineFixture::remote(QStringLiteral("client/") + LargeName)),
             fetches);
    QCOMPARE(run.task.getPlanFigures().installs, installs);
    QCOMPARE(run.task.getPlanFigures().downloads, downloads);
    QVERIFY(!run.task.isUpToDate());
    QCOMPARE(treebuilder::readFile(fixture.rootFile(LargeName)) == published, !checkOnly);
    QCOMPARE(run.task.getProgress(), 1.0);
}

void TestMainTask::endWhileLargeFilesAreChecked_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancelled: nothing installed") << "cancel";
    QTest::newRow("reset and run again: installed") << "reset";
    QTest::newRow("no room for it: nothing installed") << "full";
}

void TestMainTask::endWhileLargeFilesAreChecked()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QFETCH(QString, how);
    const QByteArray installed = largeFile('a');
    const QByteArray published = largeFile('b');
    EngineFixture fixture(
        {{QStringLiteral("readme.txt"), QByteArrayLiteral("new readme")}, {LargeName, published}});
    treebuilder::writeFile(fixture.root(), LargeName, installed);
    Run run(fixture);
    // Room for the readme, not for the large file found changed.
    std::unique_ptr<SmallDisk> disk;
    if (how == QLatin1String("full")) {
        disk = std::make_unique<SmallDisk>(1 << 20);
        if (!disk->isValid())
            QSKIP(qPrintable(disk->errorString()));
        fixture.configuration.tempDir = disk->path();
    }
    int waits = 0;
    connect(&run.task, &ComposedTaskSpecification::subTaskStarting, &run.task,
            [&](TaskSpecification* stage) {
                if (!qobject_cast<PendingFilesTaskSpecification*>(stage) || waits++ > 0)
                    return;
                if (how == QLatin1String("cancel"))
                    run.task.userCanceled();
                if (how != QLatin1String("reset"))
                    return;
                // The stage's checks end after the plan they belong to has gone.
                QMetaObject::invokeMethod(
                    &run.task,
                    [&run] {
                        run.task.reset();
                        run.task.execute();
                    },
                    Qt::QueuedConnection);
            });
    run.task.execute();
    const bool reset = how == QLatin1String("reset");
    const auto ended = reset                          ? TaskSpecification::Finished
                       : how == QLatin1String("full") ? TaskSpecification::ErrorCanceled
                                                      : TaskSpecification::UserCanceled;
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), ended, RunTimeoutMs);

    QCOMPARE(treebuilder::readFile(fixture.rootFile(LargeName)) == published, reset);
    QCOMPARE(QFileInfo::exists(fixture.rootFile(QStringLiteral("readme.txt"))), reset);
    QCOMPARE(waits, reset ? 2 : 1);
    if (disk) {
        QCOMPARE(run.task.failureCode(), QStringLiteral("disk-full"));
        QVERIFY2(run.task.failureReason().contains(QLatin1String("Not enough disk space")),
                 qPrintable(run.task.failureReason()));
        QCOMPARE(fixture.server.hits(EngineFixture::remote(QStringLiteral("client/") + LargeName)),
                 0);
    }
}

// Not a file the plan can read: installed over, and the run never waits on it.
void TestMainTask::fifoAtAnInstalledNameIsReplaced()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    const QString readme = fixture.rootFile(QStringLiteral("readme.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(readme).constData(), 0600), 0);
    Run run(fixture);
    run.task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::Finished, RunTimeoutMs);
    QVERIFY(QFileInfo(readme).isFile());
    QCOMPARE(treebuilder::readFile(readme), QByteArray("new readme"));
}
