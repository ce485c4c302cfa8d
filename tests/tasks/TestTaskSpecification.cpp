#include "TestTaskSpecification.h"

#include "ManualTask.h"
#include "SignalRecorder.h"

#include <QtTest>

void TestTaskSpecification::finishEmitsWeightedProgressBeforeFinished()
{
    ManualTask task(nullptr, 0.25);
    SignalRecorder rec;
    rec.watch(&task, "t");
    task.execute();
    QCOMPARE(task.getState(), TaskSpecification::Running);
    task.succeed();
    QCOMPARE(rec.events, QStringList({"t:progress 0.25", "t:finished"}));
    QCOMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(task.getProgress(), 0.25);
}

void TestTaskSpecification::setProgressIsWeighted()
{
    ManualTask task(nullptr, 0.4);
    QSignalSpy spy(&task, &TaskSpecification::updateProgress);
    task.progressTo(0.5);
    QCOMPARE(task.getProgress(), 0.2);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toReal(), 0.2);
}

void TestTaskSpecification::cancelsEmitOnlyCanceledAndKeepProgress_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<TaskSpecification::TaskState>("expected");
    QTest::newRow("error") << false << TaskSpecification::ErrorCanceled;
    QTest::newRow("user") << true << TaskSpecification::UserCanceled;
}

void TestTaskSpecification::cancelsEmitOnlyCanceledAndKeepProgress()
{
    QFETCH(bool, byUser);
    QFETCH(TaskSpecification::TaskState, expected);
    ManualTask task(nullptr, 0.5);
    task.setObjectName("t");
    task.execute();
    task.progressTo(0.5);
    SignalRecorder rec;
    rec.watch(&task, "t");
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    byUser ? task.cancelByUser() : task.fail();
    QCOMPARE(task.getState(), expected);
    QCOMPARE(canceled.size(), 1);
    QCOMPARE(canceled.at(0).at(0).value<TaskSpecification*>(), &task);
    QVERIFY(!rec.events.contains("t:finished"));
    QVERIFY(!rec.events.join(' ').contains("progress"));
    QCOMPARE(task.getProgress(), 0.25);
}

void TestTaskSpecification::resetReturnsToNotStarted()
{
    ManualTask task(nullptr, 0.5);
    task.execute();
    task.userCanceled();
    task.succeed();
    QSignalSpy spy(&task, &TaskSpecification::updateProgress);
    task.reset();
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);
    QVERIFY(!task.isCancelRequested());
    QCOMPARE(task.getProgress(), 0.0);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toReal(), 0.0);
}

void TestTaskSpecification::userCanceledOnlySetsTheFlag()
{
    ManualTask task(nullptr, 1.0);
    task.execute();
    SignalRecorder rec;
    rec.watch(&task, "t");
    task.userCanceled();
    QVERIFY(task.isCancelRequested());
    QCOMPARE(task.getState(), TaskSpecification::Running);
    QVERIFY(rec.events.isEmpty());
}

// A task type that keeps the base timeTick.
class IdleTask : public TaskSpecification
{
public:
    IdleTask()
        : TaskSpecification(nullptr, 1.0)
    {}
    void execute() override { state = Running; }
};

void TestTaskSpecification::baseTimeTickReportsNothing()
{
    IdleTask task;
    quint64 done = 7, total = 8, speed = 9;
    bool downloading = true;
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(done, 0u);
    QCOMPARE(total, 0u);
    QCOMPARE(speed, 0u);
    QVERIFY(!downloading);
}
