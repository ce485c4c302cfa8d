#include "fileops/FastFileOpTaskSpecification.h"

#include "fileops/RollbackDataList.h"

FastFileOpTaskSpecification::FastFileOpTaskSpecification(const QString& path,
                                                         RollbackDataList* rollbackList,
                                                         QObject* parent,
                                                         double parentProgressRange)
    : TaskSpecification(parent, parentProgressRange)
    , rollbackList(rollbackList)
    , path(path)
{}

void FastFileOpTaskSpecification::execute()
{
    state = Running;
    if (doOp())
        finish();
    else
        errorCancel();
}

void FastFileOpTaskSpecification::addRollbackOp(const RollbackData& record)
{
    if (rollbackList)
        rollbackList->add(record);
}

bool FastFileOpTaskSpecification::announceRollbackOp(RollbackData& record)
{
    return !rollbackList || rollbackList->announce(record);
}

void FastFileOpTaskSpecification::abandonRollbackOp(const RollbackData& record)
{
    if (rollbackList)
        rollbackList->abandon(record);
}
