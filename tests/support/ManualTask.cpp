/*
 * Ends a task on the test's terms, either inside execute() or later, and tracks how deeply
 * execute() calls nest in two counters that all instances share. Nothing here resets
 * deepestNesting.
 */
#include "ManualTask.h"

int ManualTask::nesting = 0;
int ManualTask::deepestNesting = 0;

ManualTask::ManualTask(QObject* parent, double weight, Outcome outcome)
    : TaskSpecification(parent, weight)
    , outcome(outcome)
{}

void ManualTask::execute()
{
    ++nesting;
    deepestNesting = std::max(deepestNesting, nesting);
    ++executeCount;
    state = Running;
    if (outcome == FinishAtOnce)
        finish();
    else if (outcome == FailAtOnce)
        fail();
    // Comes after finish() or fail(), so an execute() started from within them counts as nested.
    --nesting;
}

void ManualTask::fail()
{
    emit message(objectName() + " failed");
    errorCancel();
}

void ManualTask::timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                          bool& downloading)
{
    downloadDone = tickDone;
    downloadTotal = tickTotal;
    speed = tickSpeed;
    downloading = tickDownloading;
}
