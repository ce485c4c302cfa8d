/*
 * Holds a task's state and weighted progress and announces changes by signals. Each ending sets
 * the state before it emits, so directly connected receivers already read the final one.
 */
#include "tasks/TaskSpecification.h"

TaskSpecification::TaskSpecification(QObject* parent, double parentProgressRange)
    : QObject(parent)
    , parentProgressRange(parentProgressRange)
{}

void TaskSpecification::reset()
{
    cancelRequested = false;
    state = NotStarted;
    setProgress(0.0);
}

void TaskSpecification::timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                                 bool& downloading)
{
    downloadDone = 0;
    downloadTotal = 0;
    speed = 0;
    downloading = false;
}

void TaskSpecification::userCanceled()
{
    cancelRequested = true;
}

void TaskSpecification::setProgress(double fraction)
{
    // With a weight of 0.25, a fraction of 0.5 is stored and reported as 0.125.
    progress = fraction * parentProgressRange;
    emit updateProgress(progress);
}

void TaskSpecification::finish()
{
    state = Finished;
    setProgress(1.0);
    emit finished(this);
}

// Progress stays where it was; only finish() moves it to the full weight.
void TaskSpecification::errorCancel()
{
    state = ErrorCanceled;
    emit canceled(this);
}

void TaskSpecification::userCancel()
{
    state = UserCanceled;
    emit canceled(this);
}
