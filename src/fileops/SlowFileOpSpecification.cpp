#include "fileops/SlowFileOpSpecification.h"

#include "fileops/InstallJournal.h"
#include "fileops/LinkSafeFileOps.h"
#include "fileops/RollbackDataList.h"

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
    if (rollbackList && rollbackList->getJournal()) {
        scratchName = LinkSafeFileOps::freshName();
        step.scratchPath =
            targetPath.left(targetPath.lastIndexOf(QLatin1Char('/')) + 1) + scratchName;
        if (!rollbackList->announce(step)) {
            state = Running;
            emit message(tr("Could not write the installation journal '%1'")
                             .arg(rollbackList->getJournal()->path()));
            emit message(errorText);
            errorCancel();
            return;
        }
    }
    ASyncTaskSpecification::execute();
}

void SlowFileOpSpecification::runDone(bool ok)
{
    if (!ok) {
        if (rollbackList)
            rollbackList->abandon(step);
        emit message(errorText);
    } else if (rollbackList) {
        rollbackList->add(step);
    }
    ASyncTaskSpecification::runDone(ok);
}
