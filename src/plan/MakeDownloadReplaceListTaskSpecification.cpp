#include "plan/MakeDownloadReplaceListTaskSpecification.h"

#include "plan/MakeDownloadReplaceListFunc.h"
#include "tasks/ErrorCode.h"

MakeDownloadReplaceListTaskSpecification::MakeDownloadReplaceListTaskSpecification(
    Configuration* configuration, FileSpecifications& plan, QObject* parent,
    double parentProgressRange)
    : ASyncTaskSpecification(parent, parentProgressRange)
    , configuration(configuration)
    , fileSpecifications(plan)
{}

ASyncFunc* MakeDownloadReplaceListTaskSpecification::createFunction()
{
    newSpecifications = FileSpecifications();
    const quint64 worker = ++workerCount;
    auto* func = new MakeDownloadReplaceListFunc(configuration, leaveLargeChecks);
    // Queued: the plan arrives on the main thread, before the worker's
    // result, which is emitted after it. The connection dies with this task.
    connect(
        func, &MakeDownloadReplaceListFunc::planBuilt, this,
        [this, worker](const FileSpecifications& plan) {
            if (worker == workerCount)
                newSpecifications = plan;
        },
        Qt::QueuedConnection);
    return func;
}

void MakeDownloadReplaceListTaskSpecification::runDone(bool ok)
{
    // A result that arrives after a reset belongs to an abandoned run: the
    // base ignores it, and it must not refill the plan the pipeline's reset
    // has just emptied either.
    if (ok && state == Running) {
        fileSpecifications.downloadList = std::move(newSpecifications.downloadList);
        fileSpecifications.replaceList = std::move(newSpecifications.replaceList);
        fileSpecifications.deleteList = std::move(newSpecifications.deleteList);
        fileSpecifications.pendingChecks = std::move(newSpecifications.pendingChecks);
    }
    // Not clear(): a list whose data is shared gets a new buffer of the old
    // capacity from it.
    newSpecifications = FileSpecifications();
    ASyncTaskSpecification::runDone(ok);
}

QString MakeDownloadReplaceListTaskSpecification::workFailureCode() const
{
    return ErrorCode::plan();
}
