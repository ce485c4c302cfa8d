/*
 * Runs scripted workers on Qt's global thread pool and checks what their task reports on the main
 * thread. A WorkerScript is copied from the test into a ScriptedTask and from there into the
 * ScriptedFunc it creates, so the semaphores and flags it points to stay the test's own and must
 * outlive the worker. Three atomic counters are shared by the workers of all tests, so a test that
 * leaves a worker behind would disturb the next; those that block one release it and drain the
 * pool in a scope guard. Results reach the task through the event loop, which the tests step by
 * hand or with the QTRY macros.
 */
#include "TestASyncTask.h"

#include "PlainComposedTask.h"
#include "SignalRecorder.h"
#include "tasks/ASyncFunc.h"
#include "tasks/ASyncTaskSpecification.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>

namespace {

// Goes up in the worker's constructor and down in its destructor, so zero means that the objects
// are gone and not merely that run() has returned.
std::atomic<int> liveWorkers{0};
std::atomic<int> runningWorkers{0};
// High-water mark of runningWorkers. It keeps its value between tests, so a test that reads it has
// to zero it first.
std::atomic<int> mostWorkersAtOnce{0};

// What a worker does: optionally waits for the test, reports, returns.
struct WorkerScript
{
    bool result = true;
    QSemaphore* gate = nullptr; // acquired once before the work ends
    // Released at the start of run(): once the test has acquired it, the worker is known to be on
    // a pool thread.
    QSemaphore* started = nullptr;
    // Work that takes a while and then writes into its creator's data, as
    // the plan builder does.
    unsigned long busyMs = 0;
    std::atomic<bool>* written = nullptr;
};

class ScriptedFunc : public ASyncFunc
{
public:
    explicit ScriptedFunc(WorkerScript script)
        : script(script)
    {
        ++liveWorkers;
    }
    ~ScriptedFunc() override { --liveWorkers; }

    bool run() override
    {
        const int now = ++runningWorkers;
        // Raises the maximum without a lock. If another worker gets in between, the failed
        // exchange loads the newer value into `seen` and the comparison is repeated: with now = 2
        // and a rival that has just stored 2, 2 > 2 is false and the loop ends.
        int seen = mostWorkersAtOnce;
        while (now > seen && !mostWorkersAtOnce.compare_exchange_weak(seen, now)) {
        }
        if (script.started)
            script.started->release();
        // Sent before the gate, so a test that holds the worker back can already have progress
        // waiting in the queue.
        emit progress(0.5);
        emit message(
            QString("worker on pool thread: %1").arg(QThread::currentThread() != qApp->thread()));
        if (script.gate)
            script.gate->acquire();
        if (script.busyMs)
            QThread::msleep(script.busyMs);
        if (script.written)
            *script.written = true;
        --runningWorkers;
        return script.result;
    }

private:
    WorkerScript script;
};

class ScriptedTask : public ASyncTaskSpecification
{
public:
    ScriptedTask(QObject* parent, double weight, WorkerScript script = {})
        : ASyncTaskSpecification(parent, weight)
        , script(script)
    {}

    QList<bool> threadsSeen; // whether each signal arrived on the main thread
    void setScript(WorkerScript next) { script = next; }

protected:
    // The worker gets its own copy of the script, so setScript() affects workers created later and
    // not one that is already running.
    ASyncFunc* createFunction() override { return new ScriptedFunc(script); }
    void runDone(bool ok) override
    {
        threadsSeen << (QThread::currentThread() == qApp->thread());
        ASyncTaskSpecification::runDone(ok);
    }

private:
    WorkerScript script;
};

} // namespace

// The worker's 0.5 is scaled by the weight: 0.5 * 0.4 = 0.2, then the full 0.4 on success. The
// state is still Running right after execute() because the result needs the event loop. The single
// entry in threadsSeen also shows that runDone() was called once.
void TestASyncTask::successReportsInOrderOnMainThread()
{
    ScriptedTask task(nullptr, 0.4);
    SignalRecorder rec;
    rec.watch(&task, "a");
    task.execute();
    QCOMPARE(task.getState(), TaskSpecification::Running);
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(rec.events, QStringList({"a:progress 0.2", "a:message worker on pool thread: 1",
                                      "a:progress 0.4", "a:finished"}));
    QCOMPARE(task.threadsSeen, QList<bool>{true});
}

// A failed run neither jumps to the full weight nor falls back to zero: 0.5 * 0.4 = 0.2 stays.
void TestASyncTask::failureKeepsLastProgress()
{
    WorkerScript script;
    script.result = false;
    ScriptedTask task(nullptr, 0.4, script);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QTRY_COMPARE(canceled.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(task.getProgress(), 0.2);
}

void TestASyncTask::userCancelLetsWorkerFinish()
{
    QSemaphore gate;
    // Declared after the gate, so on any exit it runs while the gate still exists. A failed check
    // then leaves no worker blocked on a destroyed semaphore.
    const auto unblock = qScopeGuard([&] {
        gate.release();
        QThreadPool::globalInstance()->waitForDone();
    });
    WorkerScript script;
    script.gate = &gate;
    ScriptedTask task(nullptr, 1.0, script);
    QSignalSpy finished(&task, &TaskSpecification::finished);
    task.execute();
    // The request does not interrupt a worker. The task stays Running until the work returns, and
    // a true result still ends it as Finished.
    task.userCanceled();
    QCOMPARE(task.getState(), TaskSpecification::Running);
    gate.release();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::Finished);
}

void TestASyncTask::lateResultIgnoredAfterReset()
{
    ScriptedTask task(nullptr, 1.0);
    SignalRecorder rec;
    rec.watch(&task, "a");
    task.execute();
    task.reset(); // waits for the pool: progress and result are now queued
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);
    // Drops what was recorded up to the reset, so that the checks below see just the late
    // deliveries.
    rec.clear();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);
    QCOMPARE(task.getProgress(), 0.0);
    // Neither its progress nor its result reaches the reset task.
    for (const QString& event : std::as_const(rec.events))
        QVERIFY2(event.startsWith("a:message "), qPrintable(event));
}

void TestASyncTask::resetWaitsForTheWorker()
{
    QSemaphore started;
    std::atomic<bool> written{false};
    const auto drain = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
    WorkerScript script;
    script.started = &started;
    // Long enough that a reset() which did not wait would return with `written` still false.
    script.busyMs = 300;
    script.written = &written;
    ScriptedTask task(nullptr, 1.0, script);
    task.execute();
    // Without this the reset could come before the worker has started, and the wait for running
    // work would go untested.
    QVERIFY(started.tryAcquire(1, 5000));

    task.reset();
    // Once reset() is back, no worker of the earlier run is left to write
    // into data that the next run builds afresh.
    QVERIFY(written);
    QCOMPARE(liveWorkers.load(), 0);
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

void TestASyncTask::lateResultDoesNotEndTheNextRun()
{
    QSemaphore gate;
    const auto unblock = qScopeGuard([&] {
        gate.release();
        QThreadPool::globalInstance()->waitForDone();
    });
    WorkerScript failing;
    // The two runs end differently on purpose: a stale false result applied to the second run
    // would show up as a cancel.
    failing.result = false;
    ScriptedTask task(nullptr, 1.0, failing);
    task.execute();
    task.reset(); // the failed result is queued, not yet applied

    WorkerScript waiting;
    waiting.gate = &gate;
    task.setScript(waiting);
    SignalRecorder rec;
    rec.watch(&task, "a");
    task.execute();
    // The second worker is held at its gate, so during these passes a change of state could come
    // just from the first run's result.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(task.getState(), TaskSpecification::Running);
    QVERIFY(!rec.events.contains("a:canceled"));
    gate.release();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(rec.events.count("a:finished"), 1);
    QCOMPARE(rec.events.count("a:canceled"), 0);
}

void TestASyncTask::workerIsDeletedAfterRun()
{
    ScriptedTask task(nullptr, 1.0);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    // The result may be handled before the pool thread has deleted its worker, so the count is
    // read after the pool has drained.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(liveWorkers.load(), 0);
}

void TestASyncTask::deletingTaskWhileWorkerRunsIsSafe()
{
    QSemaphore gate, started;
    const auto unblock = qScopeGuard([&] {
        gate.release();
        QThreadPool::globalInstance()->waitForDone();
    });
    WorkerScript script;
    script.gate = &gate;
    script.started = &started;
    auto* task = new ScriptedTask(nullptr, 1.0, script);
    task->execute();
    // The task must be deleted while its worker is inside run(), held at the gate, and not while
    // it is still waiting for a thread.
    started.acquire();
    delete task;
    gate.release();
    QThreadPool::globalInstance()->waitForDone();
    // Gives anything still queued by the worker its chance to be delivered after the task is gone.
    QCoreApplication::processEvents();
    QCOMPARE(liveWorkers.load(), 0);
}

void TestASyncTask::composedRunsWorkersInParallel()
{
    QSemaphore gate, started;
    // The bound under test is the task's, not the machine's: a pool sized
    // for one core would run the workers one after the other.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(qMax(threads, 2));
    const auto restore = qScopeGuard([&] {
        gate.release(5); // never leave a worker blocked, whatever failed
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });
    WorkerScript script;
    script.gate = &gate;
    script.started = &started;
    PlainComposedTask parent(2, 1.0);
    for (int i = 0; i < 5; ++i)
        parent.addSubTask(new ScriptedTask(&parent, 0.2, script));
    // Earlier tests have raised this mark, so it starts afresh here.
    mostWorkersAtOnce = 0;
    QSignalSpy finished(&parent, &TaskSpecification::finished);
    parent.execute();
    // Two workers must be running at once before either may end.
    QCoreApplication::processEvents();
    QVERIFY(started.tryAcquire(2, 5000));
    QCOMPARE(runningWorkers.load(), 2);
    // One permit for each of the five workers: two are waiting now, the other three pass the gate
    // as they reach it.
    gate.release(5);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(mostWorkersAtOnce.load(), 2);
}
