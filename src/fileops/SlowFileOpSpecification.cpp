#include "fileops/SlowFileOpSpecification.h"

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
{}

void SlowFileOpSpecification::runDone(bool ok)
{
    if (!ok)
        emit message(errorText);
    else if (rollbackList)
        rollbackList->add(RollbackData(RollbackData::CreateFile, targetPath));
    ASyncTaskSpecification::runDone(ok);
}
