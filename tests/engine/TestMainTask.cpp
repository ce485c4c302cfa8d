#include "TestMainTask.h"

#include "DevKey.h"
#include "EngineFixture.h"
#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"
#include "download/Mirrors.h"
#include "engine/MainTaskSpecification.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "patch/PatchDownloadTaskSpecification.h"
#include "plan/MakeDownloadReplaceListTaskSpecification.h"

#include <QNetworkAccessManager>
#include <QtTest>

namespace {

constexpr int RunTimeoutMs = 20000;

// The root task on the fixture's mirror, with a session directory.
struct Run
{
    explicit Run(EngineFixture& fixture)
        : task(&manager, &mirrors, &fixture.configuration, nullptr, 1.0)
    {
        fixture.configuration.tempDir = session.path();
        mirrors.initDefault(fixture.rootFile(QStringLiteral("mirrors.ini")),
                            EngineFixture::Version);
        recorder.watch(&task, QStringLiteral("root"));
    }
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
    QCOMPARE(stages.size(), 6);
    QVERIFY(qobject_cast<IniDownloadTaskSpecification*>(stages[0]));
    QVERIFY(qobject_cast<MakeDownloadReplaceListTaskSpecification*>(stages[1]));
    QVERIFY(qobject_cast<PatchDownloadTaskSpecification*>(stages[2]));
    QVERIFY(qobject_cast<DownloadFileListTaskSpecification*>(stages[3]));
    QVERIFY(qobject_cast<FileReplaceListTaskSpecification*>(stages[4]));
    QVERIFY(qobject_cast<FileDeleteListTaskSpecification*>(stages[5]));
    QList<double> weights;
    for (const TaskSpecification* stage : stages)
        weights << stage->getParentProgressRange();
    QCOMPARE(weights, (QList<double>{0.1, 0.05, 0.02, 0.38, 0.4, 0.05}));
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
    fixture.server.respond(EngineFixture::remote(QStringLiteral("client_macosx.ini")), 404);
    Run run(fixture);
    run.task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::ErrorCanceled, RunTimeoutMs);

    const QList<TaskSpecification*> stages = run.task.getSubTasks();
    QCOMPARE(stages[0]->getState(), TaskSpecification::ErrorCanceled);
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
    QCOMPARE(run.task.getSubTasks().size(), 6);
    QTRY_COMPARE_WITH_TIMEOUT(run.task.getState(), TaskSpecification::Finished, RunTimeoutMs);
}
