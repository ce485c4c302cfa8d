#include "TestComposedTask.h"

#include "ManualTask.h"
#include "PlainComposedTask.h"
#include "SignalRecorder.h"
#include "tasks/ProgressSum.h"

#include <QPointer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Names the sub-tasks s0, s1 and so on in the order they are added, which is also the order they
// are started in. The names turn up in the relayed messages, such as "s1 failed".
QList<ManualTask*> addTasks(PlainComposedTask& parent, int count, double weight,
                            ManualTask::Outcome outcome = ManualTask::Wait)
{
    QList<ManualTask*> tasks;
    for (int i = 0; i < count; ++i) {
        auto* t = new ManualTask(&parent, weight, outcome);
        t->setObjectName(QString("s%1").arg(i));
        parent.addSubTask(t);
        tasks << t;
    }
    return tasks;
}

// A template because a QList of one sub-task type does not convert to a QList of its base, and
// both ManualTask and NoticeTask lists are counted.
template <typename Task> int countRunning(const QList<Task*>& tasks)
{
    return std::count_if(tasks.begin(), tasks.end(),
                         [](Task* t) { return t->getState() == TaskSpecification::Running; });
}

// How often the task watched as "c" has ended.
int ends(const SignalRecorder& rec)
{
    // User cancels and errors both emit canceled, so the two counts together cover every way to
    // end.
    return rec.events.count("c:canceled") + rec.events.count("c:finished");
}

// Lets every start that is due happen, including starts requested while
// earlier ones were delivered.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A leaf that counts the notices it gets from above and, when asked to, ends
// at once on one, as a download that aborts its transfer does.
class NoticeTask : public ManualTask
{
public:
    using ManualTask::ManualTask;

    void userCanceled() override
    {
        // The base class goes first, so the request is already noted when heard() ends the task
        // and its listeners run.
        ManualTask::userCanceled();
        heard();
    }
    void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                  bool& downloading) override
    {
        // The figures are added before heard() may end the task, since that can set off a whole
        // rerun before this call returns.
        ManualTask::timeTick(downloadDone, downloadTotal, speed, downloading);
        heard();
    }

    bool endOnNotice = false;
    int notices = 0;

private:
    void heard()
    {
        ++notices;
        // A pending or ended sub-task just counts the notice. Ending is limited to a running one,
        // so a second notice cannot end it twice.
        if (endOnNotice && state == Running)
            cancelByUser();
    }
};

// Builds fresh sub-tasks from `plan` on every run and drops them on reset(),
// as the updater's own composed tasks do.
class RebuiltTask : public ComposedTaskSpecification
{
public:
    explicit RebuiltTask(int concurrency)
        : ComposedTaskSpecification(concurrency, 1.0, nullptr)
    {}

    // Adds to whatever sub-tasks are there, so a rerun needs reset() first to drop those of the
    // run before.
    void execute() override
    {
        // Forgets the pointers and deletes nothing.
        built.clear();
        for (int outcome : std::as_const(plan)) {
            // Equal shares that add up to 1: a plan of four gives 0.25 each. An empty plan does
            // not enter the loop, so there is no division by zero.
            auto* t = new NoticeTask(this, 1.0 / plan.size(), ManualTask::Outcome(outcome));
            addSubTask(t);
            built << t;
        }
        executeSubTasks();
    }
    void reset() override { resetForRebuild(); }
    // The way a retry path gives up: drop the sub-tasks and end at once.
    void giveUp()
    {
        // The order matters: errorCancel() tells the listeners, and one that rebuilds the task
        // there would lose its new sub-tasks if the clearing came afterwards.
        clearSubTasks();
        errorCancel();
    }

    // One ManualTask::Outcome per sub-task, kept as int so that the test tables can hold it.
    QList<int> plan;
    // The current run's sub-tasks in starting order. The pointers are not cleared by reset(), so
    // they are good until the task drops its sub-tasks.
    QList<NoticeTask*> built;
};

// Resets and executes `task` again the first time it ends, from inside the
// signal of that end, as a retrying parent does.
template <typename Task>
void rerunOnFirstEnd(Task& task, const std::function<void()>& beforeRerun = {})
{
    // Shared, because the lambda is copied into two connections. With a flag in each copy, a first
    // run that is canceled and a second that finishes would each trigger a rerun.
    auto once = std::make_shared<bool>(false);
    auto rerun = [&task, beforeRerun, once] {
        // The flag is set before the rerun begins: an empty second run ends inside execute() and
        // comes back here at once, and would otherwise restart without end.
        if (std::exchange(*once, true))
            return;
        // Runs ahead of reset() and execute(), so a plan or outcome changed here already counts
        // for the second run.
        if (beforeRerun)
            beforeRerun();
        task.reset();
        task.execute();
    };
    QObject::connect(&task, &TaskSpecification::canceled, &task, rerun);
    QObject::connect(&task, &TaskSpecification::finished, &task, rerun);
}

} // namespace

// With no sub-tasks there is nothing to wait for: the full weight of 0.4 and the end are reported
// inside execute(), without a pass through the event loop.
void TestComposedTask::emptyTaskFinishesAtOnce()
{
    PlainComposedTask task(3, 0.4);
    SignalRecorder rec;
    rec.watch(&task, "c");
    task.execute();
    QCOMPARE(rec.events, QStringList({"c:progress 0.4", "c:finished"}));
    QCOMPARE(task.doneCount, 1);
}

void TestComposedTask::concurrencyBoundIsKeptFull_data()
{
    QTest::addColumn<int>("concurrency");
    QTest::addColumn<int>("count");
    QTest::newRow("2 of 5") << 2 << 5;
    QTest::newRow("1 of 3") << 1 << 3;
    QTest::newRow("bound above count") << 6 << 2;
    QTest::newRow("6 of 20") << 6 << 20;
}

void TestComposedTask::concurrencyBoundIsKeptFull()
{
    QFETCH(int, concurrency);
    QFETCH(int, count);
    PlainComposedTask task(concurrency, 1.0);
    const QList<ManualTask*> subs = addTasks(task, count, 1.0 / count);
    QSignalSpy finished(&task, &TaskSpecification::finished);

    task.execute();
    // Starts are queued: nothing has run before control returns to the loop.
    QCOMPARE(countRunning(subs), 0);
    QCoreApplication::processEvents();

    // Each round ends one sub-task and lets the loop refill the free place. For "2 of 5" the
    // running counts are 2, 2, 2, 2, 1: in the last round min(2, 5 - 4) leaves one.
    for (int ended = 0; ended < count; ++ended) {
        QCOMPARE(countRunning(subs), std::min(concurrency, count - ended));
        // Finish the oldest running one; the next start comes from the loop.
        auto running = std::find_if(subs.begin(), subs.end(), [](ManualTask* t) {
            return t->getState() == TaskSpecification::Running;
        });
        (*running)->succeed();
        // Holds after the last sub-task too: the end of the whole task is concluded from the event
        // loop and not inside succeed().
        QCOMPARE(task.doneCount, 0);
        QCoreApplication::processEvents();
    }
    QCOMPARE(task.doneCount, 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::Finished);
    for (ManualTask* t : subs)
        QCOMPARE(t->executeCount, 1);
}

// These sub-tasks end inside their own execute(). If that end started the next one directly, the
// calls would pile up on the stack, one level per sub-task; queued starts keep the depth at 1.
void TestComposedTask::immediateSubTasksDoNotNest()
{
    PlainComposedTask task(1, 1.0);
    const QList<ManualTask*> subs = addTasks(task, 3, 1.0 / 3, ManualTask::FinishAtOnce);
    // Static, so what an earlier test left there has to be cleared.
    ManualTask::deepestNesting = 0;
    QSignalSpy finished(&task, &TaskSpecification::finished);

    task.execute();
    QCOMPARE(subs[0]->executeCount, 0);
    // Delivers just the queued calls addressed to the task, so each round lets one start through
    // and can be checked by itself.
    for (int i = 0; i < 3; ++i) {
        // Exactly one more sub-task per pass through the event loop.
        QCoreApplication::sendPostedEvents(&task, QEvent::MetaCall);
        QCOMPARE(subs[i]->getState(), TaskSpecification::Finished);
        if (i < 2)
            QCOMPARE(subs[i + 1]->executeCount, 0);
    }
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(ManualTask::deepestNesting, 1);
    QCOMPARE(task.doneCount, 1);
}

// With a bound of 1 the order is fixed: s0 finishes, s1 fails, and s2 must stay untouched.
void TestComposedTask::failureStopsFurtherStarts()
{
    PlainComposedTask task(1, 1.0);
    QList<ManualTask*> subs = addTasks(task, 3, 1.0 / 3, ManualTask::FinishAtOnce);
    subs[1]->outcome = ManualTask::FailAtOnce;
    SignalRecorder rec;
    rec.watch(&task, "c");

    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    // One more pass, so that a start still queued after the failure would show up in the checks
    // below.
    QCoreApplication::processEvents();
    QCOMPARE(subs[2]->getState(), TaskSpecification::NotStarted);
    QCOMPARE(subs[2]->executeCount, 0);
    QCOMPARE(task.doneCount, 1);
    // The failing leaf's text is relayed; the composed task only cancels.
    QVERIFY(rec.events.contains("c:message s1 failed"));
    QCOMPARE(rec.events.last(), QString("c:canceled"));
    QCOMPARE(rec.events.count("c:canceled"), 1);
}

// s0 and s1 run and s2 waits. The failure of s0 frees a place but s2 does not get it, and the
// cancel is held back until s1 has ended, even though s1 succeeds.
void TestComposedTask::failureWaitsForRunningSiblings()
{
    PlainComposedTask task(2, 1.0);
    QList<ManualTask*> subs = addTasks(task, 3, 1.0 / 3);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QCoreApplication::processEvents();
    QCOMPARE(countRunning(subs), 2);

    subs[0]->fail();
    QCoreApplication::processEvents();
    QCOMPARE(subs[1]->getState(), TaskSpecification::Running);
    QCOMPARE(canceled.size(), 0);

    subs[1]->succeed();
    QTRY_COMPARE(canceled.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(subs[2]->executeCount, 0);
    QCOMPARE(task.doneCount, 1);
}

// Sub-task histories: a final state, or FailedThenReset (canceled, which sets
// the parent's flag, then reset to NotStarted).
constexpr int FailedThenReset = -1;

// Taken together the rows fix the precedence: an error among the sub-tasks wins, then a
// user-canceled sub-task, then all finished. With sub-tasks still pending, a requested cancel
// comes before the flag left by an earlier failure, and with neither the answer is Running.
void TestComposedTask::finalStateFromSubTasks_data()
{
    using S = TaskSpecification::TaskState;
    QTest::addColumn<QList<int>>("subStates");
    QTest::addColumn<bool>("cancelRequested");
    QTest::addColumn<S>("expected");
    // Plain ints, so that FailedThenReset, which is no TaskState, fits into the same list.
    const int F = S::Finished, E = S::ErrorCanceled, U = S::UserCanceled, N = S::NotStarted;
    // clang-format off
    QTest::newRow("none") << QList<int>{} << false << S::Finished;
    QTest::newRow("all finished") << QList<int>{F, F} << false << S::Finished;
    QTest::newRow("error beats earlier user cancel") << QList<int>{U, E} << false << S::ErrorCanceled;
    QTest::newRow("error beats later user cancel") << QList<int>{E, U} << true << S::ErrorCanceled;
    QTest::newRow("user cancel") << QList<int>{F, U, N} << false << S::UserCanceled;
    // A request that comes too late to stop anything does not spoil a finished run.
    QTest::newRow("cancel after all finished") << QList<int>{F, F} << true << S::Finished;
    QTest::newRow("cancel requested, pending") << QList<int>{F, N} << true << S::UserCanceled;
    QTest::newRow("sub-task canceled, now pending") << QList<int>{F, FailedThenReset} << false << S::ErrorCanceled;
    QTest::newRow("both flags, pending") << QList<int>{FailedThenReset, N} << true << S::UserCanceled;
    QTest::newRow("still running") << QList<int>{F, N} << false << S::Running;
    // clang-format on
}

// Drives real sub-tasks into the wanted states and reads the verdict.
void TestComposedTask::finalStateFromSubTasks()
{
    QFETCH(QList<int>, subStates);
    QFETCH(bool, cancelRequested);
    QFETCH(TaskSpecification::TaskState, expected);

    PlainComposedTask task(2, 1.0);
    QList<ManualTask*> subs = addTasks(task, subStates.size(), 1.0);
    // The sub-tasks are driven directly and in list order, without executing the parent, so {U, E}
    // really means that the user cancel came before the error.
    for (int i = 0; i < subs.size(); ++i) {
        if (subStates[i] == TaskSpecification::NotStarted)
            continue;
        subs[i]->execute();
        if (subStates[i] == TaskSpecification::Finished)
            subs[i]->succeed();
        else if (subStates[i] == TaskSpecification::UserCanceled)
            subs[i]->cancelByUser();
        else
            subs[i]->fail();
        // FailedThenReset matches neither comparison above and so has gone through fail(). The
        // reset takes the sub-task back to NotStarted while the parent still remembers the cancel.
        if (subStates[i] == FailedThenReset)
            subs[i]->reset();
    }
    // The parent is not running, so this sets its own flag and leaves the states of the sub-tasks
    // as they were driven.
    if (cancelRequested)
        task.userCanceled();
    QCOMPARE(task.getStateFromSubTasks(), expected);
}

// The request arrives while the last sub-task runs. Since that one still succeeds, nothing was
// left undone and the verdict is Finished, not UserCanceled.
void TestComposedTask::userCancelAfterLastRunningFinishes()
{
    PlainComposedTask task(1, 1.0);
    QList<ManualTask*> subs = addTasks(task, 2, 0.5, ManualTask::Wait);
    subs[0]->outcome = ManualTask::FinishAtOnce;
    QSignalSpy finished(&task, &TaskSpecification::finished);
    task.execute();
    QTRY_COMPARE(subs[1]->getState(), TaskSpecification::Running);

    task.userCanceled();
    QVERIFY(subs[1]->isCancelRequested());
    subs[1]->succeed();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::Finished);
}

// s0 and s1 are running and s2 and s3 are pending. The running ones may complete, no place is
// refilled, and the end comes after the second of them. Because s2 and s3 were not run, the
// verdict is UserCanceled although no sub-task was canceled.
void TestComposedTask::userCancelWithPendingSubTasks()
{
    PlainComposedTask task(2, 1.0);
    QList<ManualTask*> subs = addTasks(task, 4, 0.25);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QCoreApplication::processEvents();

    task.userCanceled();
    // The notice reaches every sub-task, pending ones included.
    for (ManualTask* t : subs)
        QVERIFY(t->isCancelRequested());
    subs[0]->succeed();
    QCoreApplication::processEvents();
    QCOMPARE(canceled.size(), 0);
    QCOMPARE(subs[2]->executeCount, 0);
    subs[1]->succeed();
    QTRY_COMPARE(canceled.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::UserCanceled);
    QCOMPARE(subs[2]->getState(), TaskSpecification::NotStarted);
    QCOMPARE(subs[3]->getState(), TaskSpecification::NotStarted);
    QCOMPARE(task.doneCount, 1);
}

// The counterpart of the test above: before execute() there is no run to stop, so the request is
// not handed down.
void TestComposedTask::userCancelWhenNotRunningSetsOnlyOwnFlag()
{
    PlainComposedTask task(1, 1.0);
    QList<ManualTask*> subs = addTasks(task, 2, 0.5);
    task.userCanceled();
    QVERIFY(task.isCancelRequested());
    QVERIFY(!subs[0]->isCancelRequested());
    QVERIFY(!subs[1]->isCancelRequested());
}

void TestComposedTask::failureTravelsUpThroughLevels()
{
    PlainComposedTask root(1, 1.0);
    auto* inner = new PlainComposedTask(1, 0.5, &root);
    root.addSubTask(inner);
    auto* leaf = new ManualTask(inner, 1.0, ManualTask::Wait);
    leaf->setObjectName("leaf");
    inner->addSubTask(leaf);
    auto* after = new ManualTask(&root, 0.5, ManualTask::FinishAtOnce);
    root.addSubTask(after);

    SignalRecorder rec;
    rec.watch(&root, "root");
    root.execute();
    QTRY_COMPARE(leaf->getState(), TaskSpecification::Running);
    emit leaf->error("disk full", "disk-full");
    leaf->fail();
    QTRY_COMPARE(root.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(inner->getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(after->executeCount, 0);
    QCOMPARE(rec.events,
             QStringList({"root:error disk full", "root:message leaf failed", "root:canceled"}));
}

void TestComposedTask::progressIsWeightedSum()
{
    PlainComposedTask task(2, 0.5);
    auto* a = new ManualTask(&task, 0.3);
    auto* b = new ManualTask(&task, 0.7);
    QSignalSpy spy(&task, &TaskSpecification::updateProgress);
    task.addSubTask(a);
    task.addSubTask(b);
    QCOMPARE(spy.size(), 2); // each addSubTask recomputes at once
    task.execute();
    QCoreApplication::processEvents();
    a->succeed();
    b->progressTo(0.5);
    // The finished part gives 0.3 and the half-done one 0.7 * 0.5 = 0.35; their sum, 0.65, times
    // the task's own weight of 0.5 is 0.325.
    QVERIFY(qFuzzyCompare(task.getProgress(), 0.325));
    QVERIFY(qFuzzyCompare(spy.last().at(0).toReal(), 0.325));
}

void TestComposedTask::progressSumIsExact_data()
{
    QTest::addColumn<QList<double>>("values");
    // clang-format off
    QTest::newRow("two values") << QList<double>{0.3, 0.35};
    QTest::newRow("tenths") << QList<double>{0.1, 0.2, 0.3, 0.4};
    QTest::newRow("tiny and large") << QList<double>{1e-9, 0.5, 1e-9, 0.25};
    QTest::newRow("thousandths") << QList<double>(1000, 0.001);
    // clang-format on
}

// Parts that change in any order and go back to 0 leave exactly 0, and two
// parts add up to what one addition gives: the sum never drifts.
void TestComposedTask::progressSumIsExact()
{
    QFETCH(QList<double>, values);
    ProgressSum sum;
    // The addresses of these ints serve as keys. The list gets its full size here and is not
    // resized, so they stay put and differ from one another.
    QList<int> keys(values.size());
    for (int i = 0; i < values.size(); ++i)
        sum.set(&keys[i], values[i]);
    if (values.size() == 2)
        QCOMPARE(sum.total(), values[0] + values[1]);
    // The reference is summed in long double, which is at least as precise as double, so its own
    // rounding hardly counts against the tolerance.
    long double exact = 0;
    for (double v : values)
        exact += v;
    QVERIFY(qAbs(sum.total() - double(exact)) <= 1e-15);
    // Undone from the back and by way of a third of the value, so the sum passes through other
    // roundings than on the way up. A plain running total could keep a tiny remainder from that.
    for (int i = values.size() - 1; i >= 0; --i) {
        sum.set(&keys[i], values[i] / 3);
        sum.set(&keys[i], 0.0);
    }
    // QCOMPARE allows doubles a relative difference, which shrinks to nothing against 0.0, so this
    // accepts an exact zero only.
    QCOMPARE(sum.total(), 0.0);
    // Negative zero compares equal to zero, so its sign has to be checked separately.
    QVERIFY(!std::signbit(sum.total()));
}

// A composed task's progress is the sum of its sub-tasks' through any
// number of reports, and returns to exactly 0 when they all do.
void TestComposedTask::progressFollowsManySubTasks()
{
    constexpr int Count = 500;
    // The bound equals the count, so all 500 sub-tasks are running when the reports begin.
    PlainComposedTask task(Count, 0.4);
    QList<ManualTask*> subs = addTasks(task, Count, 1.0 / Count);
    SignalRecorder rec;
    task.execute();
    QCoreApplication::processEvents();
    // A fixed seed gives the same sequence on every run, so a failure can be repeated. The
    // multiplication below wraps at 32 bits, which is well defined for unsigned values.
    quint32 seed = 12345;
    for (int step = 0; step < 20 * Count; ++step) {
        seed = seed * 1664525u + 1013904223u;
        // The remainder picks the sub-task. Shifting out the low 8 bits leaves 24, and dividing by
        // 2^24 gives a progress from 0 up to but not including 1.
        subs[int(seed % Count)]->progressTo(double(seed >> 8) / double(1u << 24));
    }
    double expected = 0;
    // The sub-tasks' own figures already include their weight of 1/500, so just the task's 0.4
    // remains to be applied.
    for (const ManualTask* t : std::as_const(subs))
        expected += t->getProgress();
    QVERIFY(qAbs(task.getProgress() - expected * 0.4) < 1e-12);

    rec.watch(&task, "c");
    for (ManualTask* t : std::as_const(subs))
        t->progressTo(0.0);
    QCOMPARE(task.getProgress(), 0.0);
    QCOMPARE(rec.events.last(), QStringLiteral("c:progress 0"));

    // Sub-tasks added after a clear start the sum afresh.
    task.clearSubTasks();
    auto* fresh = new ManualTask(&task, 0.5);
    // Progress made before the sub-task is added must count as well: 0.5 * 0.5 = 0.25, and nothing
    // of the 500 cleared parts may be left in the sum.
    fresh->progressTo(0.5);
    task.addSubTask(fresh);
    QCOMPARE(task.getProgress(), 0.25 * 0.4);
}

void TestComposedTask::timeTickAddsUpSubTasks()
{
    PlainComposedTask task(3, 1.0);
    QList<ManualTask*> subs = addTasks(task, 3, 1.0 / 3);
    subs[0]->tickDone = 10;
    subs[0]->tickTotal = 100;
    subs[0]->tickSpeed = 5;
    subs[1]->tickDone = 7; // no total: its done count is not added
    subs[1]->tickSpeed = 3;
    subs[1]->tickDownloading = true;
    subs[2]->tickDone = 20;
    subs[2]->tickTotal = 50;

    // Starting from values other than zero shows that the tick adds to what the caller passes in:
    // done is 1 + 10 + 20 = 31, total 2 + 100 + 50 = 152 and speed 3 + 5 + 3 = 11. One downloading
    // sub-task is enough to set the flag.
    quint64 done = 1, total = 2, speed = 3;
    bool downloading = false;
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(done, 31u);
    QCOMPARE(total, 152u);
    QCOMPARE(speed, 11u);
    QVERIFY(downloading);
}

void TestComposedTask::clearSubTasksDisconnectsAndDeletesLater()
{
    PlainComposedTask task(1, 1.0);
    QList<ManualTask*> subs = addTasks(task, 2, 0.5);
    // Turns null when the object is deleted, which is how the moment of deletion is observed.
    QPointer<ManualTask> first = subs[0];
    task.execute();
    QCoreApplication::processEvents();
    SignalRecorder rec;
    rec.watch(&task, "c");

    task.clearSubTasks();
    QVERIFY(task.getSubTasks().isEmpty());
    QVERIFY(!first.isNull()); // not deleted inside the call...
    first->progressTo(1.0);
    first->succeed();
    QVERIFY(rec.events.isEmpty()); // ...but no longer heard
    QTRY_VERIFY(first.isNull());   // and gone once the loop runs
    // Clearing does not end the run. Whoever clears a running task has to conclude it, as
    // RebuiltTask::giveUp() does with errorCancel().
    QCOMPARE(task.getState(), TaskSpecification::Running);
}

void TestComposedTask::finishedSubTasksAreReleased_data()
{
    QTest::addColumn<int>("failing"); // the sub-task that fails; -1: none
    QTest::addColumn<TaskSpecification::TaskState>("end");
    QTest::addColumn<bool>("madeAsStarted"); // addSubTasks() rather than addSubTask()

    for (const bool made : {false, true}) {
        const char* how = made ? ", made as started" : "";
        QTest::addRow("all finish%s", how) << -1 << TaskSpecification::Finished << made;
        QTest::addRow("the last fails%s", how) << 29 << TaskSpecification::ErrorCanceled << made;
    }
}

// A list that releases its finished sub-tasks: each is deleted through the
// event loop as soon as it has finished, while the list's progress, its
// download figures and its end are those it would have had keeping them.
void TestComposedTask::finishedSubTasksAreReleased()
{
    QFETCH(int, failing);
    QFETCH(TaskSpecification::TaskState, end);
    QFETCH(bool, madeAsStarted);

    constexpr int Count = 30;
    constexpr int Concurrency = 3;
    PlainComposedTask task(Concurrency, 0.5);
    task.setReleaseFinished(true);
    QList<QPointer<ManualTask>> subTasks;
    int ended = 0;
    const auto make = [&](qsizetype i) {
        auto* sub = new ManualTask(
            &task, 1.0 / Count, i == failing ? ManualTask::FailAtOnce : ManualTask::FinishAtOnce);
        sub->tickDone = sub->tickTotal = 100;
        sub->tickSpeed = 7;
        connect(sub, &TaskSpecification::finished, [&] { ++ended; });
        connect(sub, &TaskSpecification::canceled, [&] { ++ended; });
        subTasks << sub;
        return sub;
    };
    // Made in order, and never more than can run beside those ended.
    qsizetype mostUnended = 0;
    bool inOrder = true;
    if (madeAsStarted) {
        task.addSubTasks(Count, [&](qsizetype i) {
            inOrder = inOrder && i == subTasks.size();
            mostUnended = std::max(mostUnended, subTasks.size() - ended + 1);
            return make(i);
        });
        QVERIFY(task.getSubTasks().isEmpty());
    } else {
        for (int i = 0; i < Count; ++i)
            task.addSubTask(make(i));
    }
    task.execute();
    QTRY_COMPARE(task.getState(), end);
    QCOMPARE(subTasks.size(), Count);
    QVERIFY(inOrder);
    QCOMPARE_LE(mostUnended, qsizetype(Concurrency));
    QTRY_VERIFY(std::all_of(subTasks.cbegin(), subTasks.cend(), [&](const QPointer<ManualTask>& t) {
        return t.isNull() || subTasks.indexOf(t) == failing;
    }));
    const int released = failing < 0 ? Count : Count - 1;
    QCOMPARE(task.getSubTasks().size(), Count - released);
    QCOMPARE(task.getProgress(), 0.5 * released / Count);
    quint64 done = 0, total = 0, speed = 0;
    bool downloading = true;
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(done, quint64(100 * Count));
    QCOMPARE(total, quint64(100 * Count));
    // The released ones' last bytes count once as speed, the one kept at
    // every tick.
    QCOMPARE(speed, quint64(7 * Count));
    done = total = speed = 0;
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(speed, quint64(7 * (Count - released)));
}

// Sub-tasks made as they start: once the user cancels, those running are
// told, and no further one is made.
void TestComposedTask::cancelStopsMakingSubTasks()
{
    PlainComposedTask task(2, 1.0);
    task.setReleaseFinished(true);
    QList<ManualTask*> made;
    task.addSubTasks(10, [&](qsizetype) {
        made << new ManualTask(&task, 0.1);
        return made.last();
    });
    task.execute();
    QTRY_COMPARE(made.size(), 2);
    made[0]->succeed();
    QTRY_COMPARE(made.size(), 3);
    task.userCanceled();
    QVERIFY(made[1]->isCancelRequested() && made[2]->isCancelRequested());
    made[1]->cancelByUser();
    made[2]->cancelByUser();
    QTRY_COMPARE(task.getState(), TaskSpecification::UserCanceled);
    QTest::qWait(10);
    QCOMPARE(made.size(), 3);
}

// A plain reset() keeps the sub-tasks and resets them along with the parent, unlike the rebuilding
// kind, which drops them.
void TestComposedTask::resetAllowsARerun()
{
    PlainComposedTask task(1, 1.0);
    QList<ManualTask*> subs = addTasks(task, 2, 0.5, ManualTask::FinishAtOnce);
    subs[0]->outcome = ManualTask::FailAtOnce;
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);

    subs[0]->outcome = ManualTask::FinishAtOnce;
    task.reset();
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);
    QCOMPARE(subs[0]->getState(), TaskSpecification::NotStarted);
    QCOMPARE(task.getProgress(), 0.0);
    QSignalSpy finished(&task, &TaskSpecification::finished);
    task.execute();
    QTRY_COMPARE(finished.size(), 1);
    // The first run failed at s0 with a bound of 1, so s1 was started in the second run alone.
    QCOMPARE(subs[1]->executeCount, 1);
}

void TestComposedTask::rerunFromInsideAnEndKeepsTheBound()
{
    PlainComposedTask task(2, 1.0);
    QList<ManualTask*> subs = addTasks(task, 4, 0.25);
    // Fails inside its own execute(), while the second start is queued.
    subs[0]->outcome = ManualTask::FailAtOnce;
    SignalRecorder rec;
    rec.watch(&task, "c");
    // The outcome is changed before the restart, or s0 would fail again at once in the second run.
    rerunOnFirstEnd(task, [&] { subs[0]->outcome = ManualTask::Wait; });

    task.execute();
    settle();
    QCOMPARE(rec.events.count("c:canceled"), 1);
    // The start queued by the first run must not be carried out on top of the two that the second
    // run requests, or three would be running here.
    QCOMPARE(countRunning(subs), 2);

    // The sub-tasks end in starting order, so each one has been given a place by the time the loop
    // gets to it.
    for (ManualTask* t : subs) {
        QCOMPARE(t->getState(), TaskSpecification::Running);
        t->succeed();
        settle();
        QVERIFY(countRunning(subs) <= 2);
    }
    QCOMPARE(task.getState(), TaskSpecification::Finished);
    // One conclusion for each run: the cancel of the first and the finish of the second.
    QCOMPARE(task.doneCount, 2);
    QCOMPARE(rec.events.count("c:canceled"), 1);
    QCOMPARE(rec.events.count("c:finished"), 1);
    QCOMPARE(subs[3]->executeCount, 1);
}

// Covers both ways the first run can end, each followed by an empty second run and by one with
// more sub-tasks than the bound allows at once.
void TestComposedTask::rebuiltTaskConcludesOncePerRun_data()
{
    QTest::addColumn<QList<int>>("firstPlan");
    QTest::addColumn<QList<int>>("secondPlan");
    QTest::addColumn<int>("concurrency");

    const int W = ManualTask::Wait, F = ManualTask::FailAtOnce, D = ManualTask::FinishAtOnce;
    // clang-format off
    QTest::newRow("rebuilt empty after an error") << QList<int>{F, W} << QList<int>{} << 2;
    QTest::newRow("rebuilt after an error") << QList<int>{F, W, W} << QList<int>{W, W, W} << 2;
    QTest::newRow("rebuilt empty after finishing") << QList<int>{D, D} << QList<int>{} << 3;
    QTest::newRow("rebuilt after finishing") << QList<int>{D, D} << QList<int>{W, W, W, W} << 3;
    // clang-format on
}

// The second run is built and started from inside the signal that ends the
// first, while start requests of the first are still queued.
void TestComposedTask::rebuiltTaskConcludesOncePerRun()
{
    QFETCH(QList<int>, firstPlan);
    QFETCH(QList<int>, secondPlan);
    QFETCH(int, concurrency);

    RebuiltTask task(concurrency);
    task.plan = firstPlan;
    SignalRecorder rec;
    rec.watch(&task, "c");
    rerunOnFirstEnd(task, [&] { task.plan = secondPlan; });

    task.execute();
    settle();
    // An empty second run has ended inside its execute().
    QCOMPARE(ends(rec), secondPlan.isEmpty() ? 2 : 1);
    // For four planned sub-tasks and a bound of 3 this expects 3, so a leftover start from the
    // first run would show as a fourth.
    QCOMPARE(countRunning(task.built), std::min<int>(concurrency, secondPlan.size()));
    const QList<NoticeTask*> second = task.built;
    for (NoticeTask* t : second) {
        QCOMPARE(t->getState(), TaskSpecification::Running);
        t->succeed();
        settle();
        QVERIFY(countRunning(second) <= concurrency);
    }
    QCOMPARE(ends(rec), 2);
    QCOMPARE(rec.events.last(), QString("c:finished"));
    QCOMPARE(task.getState(), TaskSpecification::Finished);
}

void TestComposedTask::givingUpFromASubTaskSignalConcludesOnce()
{
    RebuiltTask task(2);
    task.plan = {ManualTask::Wait, ManualTask::Wait, ManualTask::Wait};
    SignalRecorder rec;
    rec.watch(&task, "c");
    task.execute();
    settle();
    // Heard after the task itself has queued the next start.
    connect(task.built[0], &TaskSpecification::finished, &task, [&] { task.giveUp(); });

    // This queues the start of the third sub-task and then gives up, which clears the list. When
    // the queued start is delivered it finds no sub-tasks, and it must not take that for an empty
    // task that has finished.
    task.built[0]->succeed();
    settle();
    QCOMPARE(ends(rec), 1);
    QCOMPARE(rec.events.last(), QString("c:canceled"));
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
}

void TestComposedTask::noticeStopsAtSubTasksOfAnEndedRun_data()
{
    QTest::addColumn<bool>("byTick");
    QTest::newRow("user cancel") << false;
    QTest::newRow("time tick") << true;
}

// The first sub-task ends at the notice; that ends the task, whose parent
// rebuilds and restarts it before the notice has been handed on.
void TestComposedTask::noticeStopsAtSubTasksOfAnEndedRun()
{
    QFETCH(bool, byTick);

    RebuiltTask task(1);
    task.plan = {ManualTask::Wait, ManualTask::Wait};
    task.execute();
    settle();
    // With a bound of 1 the second sub-task is still pending, so ending the first on the notice
    // leaves nothing running and concludes the task in the middle of handing the notice on.
    task.built[0]->endOnNotice = true;
    rerunOnFirstEnd(task);
    QSignalSpy finished(&task, &TaskSpecification::finished);

    if (byTick) {
        quint64 done = 0, total = 0, speed = 0;
        bool downloading = false;
        task.timeTick(done, total, speed, downloading);
    } else {
        task.userCanceled();
    }
    // Read before the loop runs again: the rerun has already built these two inside the call
    // above. The rest of the notice belongs to the ended run and must not reach them, nor may the
    // old cancel request stay set on the task.
    const QList<NoticeTask*> second = task.built;
    QCOMPARE(second.size(), 2);
    for (NoticeTask* t : second) {
        QCOMPARE(t->notices, 0);
        QVERIFY(!t->isCancelRequested());
    }
    QVERIFY(!task.isCancelRequested());

    settle();
    second[0]->succeed();
    // The second start is queued when the first sub-task ends, so the loop has to run before
    // second[1] can succeed.
    settle();
    second[1]->succeed();
    settle();
    // The first run ended as canceled, so the one finish counted here is that of the second run.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::Finished);
}
