#include "fileops/FastFileOpTaskSpecification.h"

#include "fileops/InstallJournal.h"
#include "fileops/RollbackDataList.h"
#include "tasks/ErrorCode.h"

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

bool FastFileOpTaskSpecification::failWith(const QString& text)
{
    emit message(text);
    setFailure(ErrorCode::install(), text);
    return false;
}

void FastFileOpTaskSpecification::addRollbackOp(const RollbackData& record)
{
    if (rollbackList)
        rollbackList->add(record);
}

bool FastFileOpTaskSpecification::announceRollbackOp(RollbackData& record)
{
    // Without a list there is nothing to record, so the step may go ahead. The record is passed by
    // non-const reference, so hand the same object on to the later add or abandon call.
    if (!rollbackList || rollbackList->announce(record))
        return true;
    // Said first: the operation's own text would not tell why it failed.
    emit message(tr("Could not write the installation journal '%1'")
                     .arg(rollbackList->getJournal()->path()));
    return false;
}

void FastFileOpTaskSpecification::abandonRollbackOp(const RollbackData& record)
{
    // Can also be reached after a failed announcement, as in
    // DirCreateTaskSpecification::tryCreateDir().
    if (rollbackList)
        rollbackList->abandon(record);
}
