#pragma once

#include "tasks/ProgressSum.h"
#include "tasks/TaskSpecification.h"

#include <QList>

#include <functional>

// A task made of an ordered list of sub-tasks, started in order with at most
// `concurrency` running at once. It adds up their weighted progress, relays
// their texts, and once the last running sub-task has ended derives its own
// final state from theirs (an error anywhere beats a user cancel).
//
// Subclasses build their sub-tasks in execute() with addSubTask() (parented
// to this task) and then call executeSubTasks().
//
// The next sub-task is always started from the event loop (a queued
// startNextTask), never from inside the call chain of the sub-task that just
// finished, so sub-tasks that finish inside their own execute() do not nest.
//
// A run concludes exactly once. Start requests still queued when a run ends,
// is reset or has its sub-tasks cleared belong to that run and are dropped,
// so a task that its parent resets and executes again from inside one of its
// signals neither overruns its bound nor concludes twice.
//
// A list of many sub-tasks that is built afresh on every run (its reset is
// resetForRebuild()) may release each sub-task as soon as it has finished:
// the sub-task is deleted through the event loop at once, and what it
// added to the progress and to the download figures is kept as sums, so
// that neither memory nor any walk over the sub-tasks grows with the list.
// Such a list may also have its sub-tasks made one at a time, each as it
// is started (addSubTasks()): then only those running exist at any moment.
class ComposedTaskSpecification : public TaskSpecification
{
    Q_OBJECT
public:
    ComposedTaskSpecification(int concurrency, double parentProgressRange, QObject* parent);
    ~ComposedTaskSpecification() override;

    void addSubTask(TaskSpecification* t);
    // Makes a sub-task with `make(index)` (parented to this task) for each
    // index below `count`, in order, each as it is started, after those
    // added before. Only for a list that releases its finished sub-tasks.
    void addSubTasks(qsizetype count, std::function<TaskSpecification*(qsizetype)> make);
    // Makes the sub-tasks of addSubTasks() ahead of their start, so that
    // at most `count` made ones wait to start, and returns those made now.
    // Nothing while a sub-task added with addSubTask() is still to start,
    // so that the order of the sub-tasks stays the order they were added.
    QList<TaskSpecification*> makeAhead(qsizetype count);
    // Disconnects the current sub-tasks and deletes them through the event
    // loop, so that late signals of old sub-tasks never reach a rebuilt task.
    void clearSubTasks();

    // The sub-tasks not released: with setReleaseFinished(), those that
    // have not finished, in the order they were added; of those added with
    // addSubTasks(), only the ones made so far.
    QList<TaskSpecification*> getSubTasks() const;
    // Whether a sub-task is still to start, made or not.
    bool hasPendingSubTasks() const;
    int getConcurrency() const { return concurrency; }
    TaskState getStateFromSubTasks() const;

public slots:
    void reset() override;
    void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                  bool& downloading) override;
    void userCanceled() override;
    virtual void subtasksDone();
    virtual void connectSignals(TaskSpecification* t);

signals:
    void startNextTask();
    // A sub-task is about to be executed (made just now, if it is one of
    // addSubTasks()).
    void subTaskStarting(TaskSpecification* t);

protected slots:
    void onStartNextTask();
    // Adds up every sub-task's progress anew.
    void onUpdateProgress(qreal doneFrac);
    void onSubTaskFinished(TaskSpecification* t);
    void onSubTaskCanceled(TaskSpecification* t);

private slots:
    void onQueuedStart();
    void onSubTaskError(const QString& text, const QString& code);

protected:
    // From the second error of a run on, the sub-tasks' errors are relayed
    // as messages. For stages whose running sub-tasks all fail for one
    // reason (a full disk): the user is told once, the log keeps the rest.
    void setOneErrorPerRun(bool one) { oneErrorPerRun = one; }
    // See the class comment; only for subclasses whose reset rebuilds.
    void setReleaseFinished(bool release) { releaseFinished = release; }
    // The download figures of the released sub-tasks, as their last tick
    // gave them; the speed of those released since the last call (their
    // last bytes count as speed once).
    quint64 getReleasedDownloadDone() const { return releasedDone; }
    quint64 getReleasedDownloadTotal() const { return releasedTotal; }
    quint64 takeReleasedSpeed();

    void executeSubTasks();
    // The reset of subclasses that build fresh sub-tasks on every run: drops
    // the current ones, clears the scheduling flags and returns to NotStarted.
    void resetForRebuild();
    // Changes whenever a run starts, is reset or loses its sub-tasks: a
    // walk over the sub-tasks that may end one of them stops when it does.
    quint64 currentRun() const { return runGeneration; }

    QList<TaskSpecification*> subTasks;
    QList<TaskSpecification*> pendingTasks;
    QList<TaskSpecification*> runningTasks;
    QList<TaskSpecification*> endedTasks;
    int concurrency;
    bool subTaskCanceled = false;
    bool doneReported = false;
    bool oneErrorPerRun = false;
    bool errorRelayed = false;
    bool releaseFinished = false;

private:
    // One sub-task's progress has changed: only its part of the sum is redone.
    void onSubTaskProgress(const TaskSpecification* t);
    // Takes what a finished sub-task adds into the sums and lets it go.
    void release(TaskSpecification* t);
    // The next sub-task to start, made now if it is one of addSubTasks().
    TaskSpecification* takeNextPending();
    void adopt(TaskSpecification* t);
    std::function<TaskSpecification*(qsizetype)> subTaskMaker;
    qsizetype subTasksToMake = 0;
    qsizetype subTasksMade = 0;
    // How many of `pendingTasks` makeAhead() made: always the last ones.
    qsizetype madeAheadPending = 0;
    quint64 releasedDone = 0;
    quint64 releasedTotal = 0;
    quint64 releasedSpeed = 0;
    // The sub-tasks' progress added up, kept current one report at a time.
    ProgressSum progressSum;
    // Ends the run through subtasksDone(), unless it has ended already.
    void concludeOnce();
    // Changes whenever a run starts, is reset or loses its sub-tasks. Start
    // requests queued and notices being handed down under an older number
    // are dropped.
    quint64 runGeneration = 0;
    // The generation of every start request still queued, oldest first; the
    // queued connection delivers one call per request, in order.
    QList<quint64> queuedStarts;
};
