#pragma once

#include "fileops/RollbackData.h"
#include "tasks/TaskSpecification.h"

#include <QString>

class RollbackDataList;

// A file-system operation quick enough for the main thread (one system call,
// or one per missing parent directory). It runs inside execute() and has
// ended, finished or cancelled, when execute() returns; a failure is logged
// with exactly one message naming the path. A successful step is recorded
// in the journal given by the creator, if any, so the journal holds exactly
// the steps that took effect.
class FastFileOpTaskSpecification : public TaskSpecification
{
    Q_OBJECT
public:
    // `rollbackList` is not owned and may be null (nothing is recorded).
    FastFileOpTaskSpecification(const QString& path, RollbackDataList* rollbackList,
                                QObject* parent, double parentProgressRange);

    const QString& getPath() const { return path; }
    RollbackDataList* getRollbackList() const { return rollbackList; }

public slots:
    void execute() override;

protected:
    // Performs the operation; true on success.
    virtual bool doOp() = 0;
    // For a failed operation: says `text` and keeps it as the task's
    // failure; always false.
    bool failWith(const QString& text);
    // Before a step that will be recorded: announces it to the journal on
    // disk, if there is one (RollbackDataList::announce). False, with a
    // message, when that failed: the step must not be taken.
    bool announceRollbackOp(RollbackData& record);
    // After an announced step failed.
    void abandonRollbackOp(const RollbackData& record);
    void addRollbackOp(const RollbackData& record);

    RollbackDataList* rollbackList;
    // The path worked on; for a rename the new name.
    QString path;
};
