/*
 * Runs a list of sub-tasks, at most `concurrency` at a time, by means of queued start requests. A
 * run begins with one request per free slot, and each sub-task that finishes makes another, until
 * nothing is pending or a cancel stops the refilling. When no sub-task is left running,
 * concludeOnce() ends the run with a state derived from the sub-tasks. The generation number rises
 * whenever sub-tasks are cleared, reset or started, which makes older requests and unfinished
 * walks over the list void.
 */
#include "tasks/ComposedTaskSpecification.h"

ComposedTaskSpecification::ComposedTaskSpecification(int concurrency, double parentProgressRange,
                                                     QObject* parent)
    : TaskSpecification(parent, parentProgressRange)
    , concurrency(concurrency)
{
    // Each request is stamped with the generation of the moment it is made
    // and checked against the generation of the moment it is delivered.
    connect(
        this, &ComposedTaskSpecification::startNextTask, this,
        [this] { queuedStarts.append(runGeneration); }, Qt::DirectConnection);
    // The direct connection above has stored the stamp by the time this one delivers, so stamps
    // and deliveries pair up in order.
    connect(this, &ComposedTaskSpecification::startNextTask, this,
            &ComposedTaskSpecification::onQueuedStart, Qt::QueuedConnection);
}

ComposedTaskSpecification::~ComposedTaskSpecification()
{
    clearSubTasks();
}

// Adding a task makes no start request: one added during a run waits until a later request takes
// it from the pending list.
void ComposedTaskSpecification::addSubTask(TaskSpecification* t)
{
    subTasks.append(t);
    pendingTasks.append(t);
    connectSignals(t);
    progressSum.add(t, t->getProgress());
    setProgress(progressSum.total());
}

void ComposedTaskSpecification::connectSignals(TaskSpecification* t)
{
    connect(t, &TaskSpecification::finished, this, &ComposedTaskSpecification::onSubTaskFinished);
    connect(t, &TaskSpecification::canceled, this, &ComposedTaskSpecification::onSubTaskCanceled);
    connect(t, &TaskSpecification::error, this, &ComposedTaskSpecification::onSubTaskError);
    // The sub-task goes along, so that only its own part of the sum is
    // redone (QObject::sender() would cost a walk over every sub-task).
    connect(t, &TaskSpecification::updateProgress, this, [this, t] { onSubTaskProgress(t); });
    connect(t, &TaskSpecification::message, this, &TaskSpecification::message);
}

void ComposedTaskSpecification::onSubTaskError(const QString& text)
{
    // With oneErrorPerRun set, errors after the first of a run are passed on as plain messages.
    const bool first = !errorRelayed;
    errorRelayed = true;
    if (first || !oneErrorPerRun)
        emit error(text);
    else
        emit message(text);
}

void ComposedTaskSpecification::clearSubTasks()
{
    for (TaskSpecification* t : std::as_const(subTasks)) {
        // deleteLater() leaves the object alive until the event loop gets to it, so its signals
        // must be cut off first.
        disconnect(t, nullptr, this, nullptr);
        t->deleteLater();
    }
    subTasks.clear();
    pendingTasks.clear();
    runningTasks.clear();
    endedTasks.clear();
    progressSum.clear();
    // What was queued or being handed down was meant for the old sub-tasks.
    ++runGeneration;
}

void ComposedTaskSpecification::executeSubTasks()
{
    ++runGeneration;
    subTaskCanceled = false;
    doneReported = false;
    errorRelayed = false;
    state = Running;
    // With five pending tasks and a concurrency of three, three requests go out; the other two
    // tasks wait for sub-tasks to finish.
    const int n = std::min<int>(pendingTasks.size(), concurrency);
    if (n == 0) {
        concludeOnce();
        return;
    }
    for (int i = 0; i < n; ++i)
        emit startNextTask();
}

void ComposedTaskSpecification::onQueuedStart()
{
    if (queuedStarts.isEmpty())
        return;
    // The stamp is removed even when it is outdated, or the next delivery would be compared with
    // the wrong one.
    if (queuedStarts.takeFirst() == runGeneration)
        onStartNextTask();
}

void ComposedTaskSpecification::onStartNextTask()
{
    // Ended already: concluded, or ended by the subclass itself.
    if (state != Running)
        return;
    if (pendingTasks.isEmpty() || subTaskCanceled || cancelRequested) {
        // With two sub-tasks running and none pending, the request made by the first to finish
        // usually finds the other still running and returns; the request of the last one
        // concludes.
        if (runningTasks.isEmpty())
            concludeOnce();
        return;
    }
    TaskSpecification* next = pendingTasks.takeFirst();
    // Listed before execute(), because a sub-task may end within that call and its end handler
    // must find it here.
    runningTasks.append(next);
    next->execute();
}

void ComposedTaskSpecification::onSubTaskFinished(TaskSpecification* t)
{
    runningTasks.removeOne(t);
    endedTasks.append(t);
    emit startNextTask();
}

// Makes no start request, so nothing new begins; sub-tasks still running go on to their end, and
// the last of them concludes the run.
void ComposedTaskSpecification::onSubTaskCanceled(TaskSpecification* t)
{
    runningTasks.removeOne(t);
    endedTasks.append(t);
    subTaskCanceled = true;
    if (runningTasks.isEmpty())
        concludeOnce();
}

void ComposedTaskSpecification::concludeOnce()
{
    if (doneReported || state != Running)
        return;
    // Set before the call, so that a nested call arriving while the end is being reported does not
    // report it again.
    doneReported = true;
    subtasksDone();
}

// Rebuilds the whole sum from every sub-task, where onSubTaskProgress() replaces a single part.
void ComposedTaskSpecification::onUpdateProgress(qreal)
{
    progressSum.clear();
    for (const TaskSpecification* t : std::as_const(subTasks))
        progressSum.add(t, t->getProgress());
    setProgress(progressSum.total());
}

void ComposedTaskSpecification::onSubTaskProgress(const TaskSpecification* t)
{
    if (progressSum.contains(t))
        progressSum.set(t, t->getProgress());
    setProgress(progressSum.total());
}

// An error outranks a user cancel, whatever the order of the sub-tasks: Finished, UserCanceled,
// ErrorCanceled gives ErrorCanceled. An empty list counts as Finished.
TaskSpecification::TaskState ComposedTaskSpecification::getStateFromSubTasks() const
{
    bool anyUserCanceled = false;
    bool allFinished = true;
    for (const TaskSpecification* t : subTasks) {
        switch (t->getState()) {
        case ErrorCanceled:
            return ErrorCanceled;
        case UserCanceled:
            anyUserCanceled = true;
            allFinished = false;
            break;
        case Finished:
            break;
        default:
            allFinished = false;
        }
    }
    if (anyUserCanceled)
        return UserCanceled;
    if (allFinished)
        return Finished;
    // Reached when some sub-task has not ended, for example one that was never started because the
    // cancel came first.
    if (cancelRequested)
        return UserCanceled;
    if (subTaskCanceled)
        return ErrorCanceled;
    return Running;
}

void ComposedTaskSpecification::subtasksDone()
{
    switch (getStateFromSubTasks()) {
    case Finished:
        finish();
        break;
    case UserCanceled:
        userCancel();
        break;
    // Also takes Running: a run that concludes with unfinished sub-tasks and no cancel ends as an
    // error.
    default:
        errorCancel();
    }
}

void ComposedTaskSpecification::userCanceled()
{
    TaskSpecification::userCanceled();
    if (state != Running)
        return;
    // A sub-task may end at the notice, and the end may reach a parent that
    // resets or rebuilds this task before the loop is through: walk a copy,
    // and stop once the sub-tasks it holds are no longer this run's.
    const quint64 generation = runGeneration;
    const QList<TaskSpecification*> tasks = subTasks;
    for (TaskSpecification* t : tasks) {
        if (generation != runGeneration)
            return;
        t->userCanceled();
    }
}

// The sums are added to, not cleared, so the caller's starting values count; only `downloading` is
// set afresh.
void ComposedTaskSpecification::timeTick(quint64& downloadDone, quint64& downloadTotal,
                                         quint64& speed, bool& downloading)
{
    downloading = false;
    // A tick can end a sub-task (a time-out); see userCanceled().
    const quint64 generation = runGeneration;
    const QList<TaskSpecification*> tasks = subTasks;
    for (TaskSpecification* t : tasks) {
        if (generation != runGeneration)
            return;
        quint64 done = 0, total = 0, subSpeed = 0;
        bool subDownloading = false;
        t->timeTick(done, total, subSpeed, subDownloading);
        if (subDownloading)
            downloading = true;
        speed += subSpeed;
        // A sub-task without a total is left out of both sums, as its done part would distort the
        // ratio; its speed still counts.
        if (total != 0) {
            downloadDone += done;
            downloadTotal += total;
        }
    }
}

void ComposedTaskSpecification::reset()
{
    for (TaskSpecification* t : std::as_const(subTasks))
        t->reset();
    // Every sub-task becomes pending again in the order added, so the same list can be run once
    // more.
    pendingTasks = subTasks;
    runningTasks.clear();
    endedTasks.clear();
    subTaskCanceled = false;
    doneReported = false;
    ++runGeneration;
    TaskSpecification::reset();
}

void ComposedTaskSpecification::resetForRebuild()
{
    // Unlike reset(), this drops the sub-tasks, so new ones must be added before the next run has
    // work; the generation rises inside this call.
    clearSubTasks();
    subTaskCanceled = false;
    doneReported = false;
    TaskSpecification::reset();
}
