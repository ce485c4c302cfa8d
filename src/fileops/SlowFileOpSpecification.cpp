#include "fileops/SlowFileOpSpecification.h"

#include "fileops/InstallJournal.h"
#include "fileops/RollbackDataList.h"
#include "fileops/SlowFileOpFunc.h"
#include "filesystem/DiskFull.h"
#include "filesystem/LinkSafeFileOps.h"
#include "tasks/ErrorCode.h"

#include <QDir>

#include <utility>

SlowFileOpSpecification::SlowFileOpSpecification(QString errorText, RollbackDataList* rollbackList,
                                                 const QString& sourcePath,
                                                 const QString& targetPath, QObject* parent,
                                                 double parentProgressRange)
    : ASyncTaskSpecification(parent, parentProgressRange)
    , rollbackList(rollbackList)
    , sourcePath(sourcePath)
    , targetPath(targetPath)
    , errorText(std::move(errorText))
    , step(RollbackData::CreateFile, targetPath)
{}

void SlowFileOpSpecification::execute()
{
    step = RollbackData(RollbackData::CreateFile, targetPath);
    scratchName.clear();
    if (announcedStep.journalId >= 0) {
        step = announcedStep;
        scratchName = step.scratchPath.mid(step.scratchPath.lastIndexOf(QLatin1Char('/')) + 1);
        // Once only: a run after a reset records its step afresh.
        announcedStep.journalId = -1;
    } else if (rollbackList && rollbackList->getJournal()) {
        scratchName = LinkSafeFileOps::freshName();
        step.scratchPath =
            targetPath.left(targetPath.lastIndexOf(QLatin1Char('/')) + 1) + scratchName;
        if (!rollbackList->announce(step)) {
            state = Running;
            const QString text = tr("Could not write the installation journal '%1'")
                                     .arg(rollbackList->getJournal()->path());
            emit message(text);
            emit message(errorText);
            errorCancel(ErrorCode::journal(), text);
            return;
        }
    }
    ASyncTaskSpecification::execute();
}

void SlowFileOpSpecification::connectDefaultSignals(ASyncFunc* func)
{
    ASyncTaskSpecification::connectDefaultSignals(func);
    failureReason = 0;
    // Each connection captures its own number: a reason queued by worker 1 that arrives once
    // worker 2 is connected compares 1 with 2 and is dropped.
    const quint64 worker = ++workerCount;
    auto* fileOp = qobject_cast<SlowFileOpFunc*>(func);
    if (!fileOp)
        return;
    // Queued like the result, and sent before it, so it arrives first.
    connect(
        fileOp, &SlowFileOpFunc::failedWith, this,
        [this, worker](int errorNumber) {
            if (worker == workerCount)
                failureReason = errorNumber;
        },
        Qt::QueuedConnection);
}

void SlowFileOpSpecification::runDone(bool ok)
{
    if (!ok) {
        if (rollbackList)
            rollbackList->abandon(step);
        const QString reason = failureReason != 0 ? qt_error_string(failureReason) : QString();
        const QString text =
            reason.isEmpty() ? errorText : errorText + QStringLiteral(": ") + reason;
        emit message(text);
        if (DiskFull::isReason(failureReason)) {
            const QString full =
                tr("Not enough disk space to install %1 on %2: %3")
                    .arg(QDir::cleanPath(targetPath), DiskFull::mountPoint(targetPath), reason);
            emit error(full, ErrorCode::diskFull());
            setFailure(ErrorCode::diskFull(), full);
        } else {
            setFailure(ErrorCode::install(), text);
        }
    } else if (rollbackList) {
        rollbackList->add(step);
    }
    ASyncTaskSpecification::runDone(ok);
}
