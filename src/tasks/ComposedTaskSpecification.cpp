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

QList<TaskSpecification*> ComposedTaskSpecification::getSubTasks() const
{
    if (!releaseFinished)
        return subTasks;
    // Every one not released is ended (and not finished), running or still
    // to start, in that order, which is the order they were added in.
    return endedTasks + runningTasks + pendingTasks;
}

void ComposedTaskSpecification::addSubTask(TaskSpecification* t)
{
    if (!releaseFinished)
        subTasks.append(t);
    pendingTasks.append(t);
    adopt(t);
}

void ComposedTaskSpecification::addSubTasks(qsizetype count,
                                            std::function<TaskSpecification*(qsizetype)> make)
{
    Q_ASSERT(releaseFinished && subTasksToMake == 0);
    subTaskMaker = std::move(make);
    subTasksToMake = count;
    subTasksMade = 0;
}

void ComposedTaskSpecification::adopt(TaskSpecification* t)
{
    connectSignals(t);
    progressSum.add(t, t->getProgress());
    setProgress(progressSum.total());
}

bool ComposedTaskSpecification::hasPendingSubTasks() const
{
    return !pendingTasks.isEmpty() || subTasksMade < subTasksToMake;
}

QList<TaskSpecification*> ComposedTaskSpecification::makeAhead(qsizetype count)
{
    QList<TaskSpecification*> made;
    if (pendingTasks.size() > madeAheadPending)
        return made;
    while (madeAheadPending < count && subTasksMade < subTasksToMake) {
        TaskSpecification* t = subTaskMaker(subTasksMade++);
        adopt(t);
        pendingTasks.append(t);
        ++madeAheadPending;
        made.append(t);
    }
    return made;
}

TaskSpecification* ComposedTaskSpecification::takeNextPending()
{
    if (!pendingTasks.isEmpty()) {
        // The made-ahead ones are the last: the first is one of them only
        // when no other is left.
        if (pendingTasks.size() == madeAheadPending)
            --madeAheadPending;
        return pendingTasks.takeFirst();
    }
    TaskSpecification* t = subTaskMaker(subTasksMade++);
    adopt(t);
    return t;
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

void ComposedTaskSpecification::onSubTaskError(const QString& text, const QString& code)
{
    const bool first = !errorRelayed;
    errorRelayed = true;
    if (first || !oneErrorPerRun)
        emit error(text, code);
    else
        emit message(text);
}

void ComposedTaskSpecification::clearSubTasks()
{
    for (TaskSpecification* t : getSubTasks()) {
        disconnect(t, nullptr, this, nullptr);
        t->deleteLater();
    }
    subTasks.clear();
    pendingTasks.clear();
    madeAheadPending = 0;
    runningTasks.clear();
    endedTasks.clear();
    progressSum.clear();
    subTaskMaker = nullptr;
    subTasksToMake = 0;
    subTasksMade = 0;
    releasedDone = 0;
    releasedTotal = 0;
    releasedSpeed = 0;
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
    const qsizetype pending = pendingTasks.size() + subTasksToMake - subTasksMade;
    const int n = int(std::min<qsizetype>(pending, concurrency));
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
    if (!hasPendingSubTasks() || subTaskCanceled || cancelRequested) {
        if (runningTasks.isEmpty())
            concludeOnce();
        return;
    }
    TaskSpecification* next = takeNextPending();
    runningTasks.append(next);
    emit subTaskStarting(next);
    next->execute();
}

void ComposedTaskSpecification::onSubTaskFinished(TaskSpecification* t)
{
    runningTasks.removeOne(t);
    if (releaseFinished)
        release(t);
    else
        endedTasks.append(t);
    emit startNextTask();
}

quint64 ComposedTaskSpecification::takeReleasedSpeed()
{
    const quint64 taken = releasedSpeed;
    releasedSpeed = 0;
    return taken;
}

void ComposedTaskSpecification::release(TaskSpecification* t)
{
    quint64 done = 0, total = 0, speed = 0;
    bool downloading = false;
    t->timeTick(done, total, speed, downloading);
    releasedSpeed += speed;
    if (total != 0) {
        releasedDone += done;
        releasedTotal += total;
    }
    progressSum.freeze(t);
    // The slots connected after this one still see it during the signal;
    // the deletion waits for the event loop, where its connections go too.
    t->deleteLater();
}

void ComposedTaskSpecification::onSubTaskCanceled(TaskSpecification* t)
{
    if (t->getState() == ErrorCanceled && !t->failureCode().isEmpty())
        setFailure(t->failureCode(), t->failureReason());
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

void ComposedTaskSpecification::onUpdateProgress(qreal)
{
    for (const TaskSpecification* t : getSubTasks())
        progressSum.set(t, t->getProgress());
    setProgress(progressSum.total());
}

void ComposedTaskSpecification::onSubTaskProgress(const TaskSpecification* t)
{
    if (progressSum.contains(t))
        progressSum.set(t, t->getProgress());
    setProgress(progressSum.total());
}

TaskSpecification::TaskState ComposedTaskSpecification::getStateFromSubTasks() const
{
    // Released sub-tasks all finished; those not made yet have not.
    bool anyUserCanceled = false;
    bool allFinished = subTasksMade == subTasksToMake;
    for (const TaskSpecification* t : getSubTasks()) {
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
    const QList<TaskSpecification*> tasks = getSubTasks();
    for (TaskSpecification* t : tasks) {
        if (generation != runGeneration)
            return;
        t->userCanceled();
    }
}

void ComposedTaskSpecification::timeTick(quint64& downloadDone, quint64& downloadTotal,
                                         quint64& speed, bool& downloading)
{
    downloading = false;
    downloadDone += releasedDone;
    downloadTotal += releasedTotal;
    speed += takeReleasedSpeed();
    // A tick can end a sub-task (a time-out); see userCanceled().
    const quint64 generation = runGeneration;
    const QList<TaskSpecification*> tasks = getSubTasks();
    for (TaskSpecification* t : tasks) {
        if (generation != runGeneration)
            return;
        quint64 done = 0, total = 0, subSpeed = 0;
        bool subDownloading = false;
        t->timeTick(done, total, subSpeed, subDownloading);
        if (subDownloading)
            downloading = true;
        speed += subSpeed;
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
