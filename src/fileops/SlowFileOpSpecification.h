#pragma once

#include "fileops/RollbackData.h"
#include "tasks/ASyncTaskSpecification.h"

#include <QString>

class RollbackDataList;

// Moves a whole file's contents into the installation on a pool thread. The
// created target is recorded in the journal only once the worker's success
// has arrived on the main thread; a failure logs the text prepared at
// construction, and nothing is recorded because nothing was left behind.
//
// With a journal on disk behind the journal, the creation is announced
// there before the worker starts, with the name of the scratch file the
// worker writes (ScratchFile), so that an interrupted run's scratch file
// and target are found and removed by the next run.
class SlowFileOpSpecification : public ASyncTaskSpecification
{
    Q_OBJECT
public:
    // `errorText` is the complete, translated message for a failure;
    // `rollbackList` is not owned and may be null.
    SlowFileOpSpecification(QString errorText, RollbackDataList* rollbackList,
                            const QString& sourcePath, const QString& targetPath, QObject* parent,
                            double parentProgressRange);

    const QString& getSourcePath() const { return sourcePath; }
    const QString& getTargetPath() const { return targetPath; }
    const QString& getErrorText() const { return errorText; }
    RollbackDataList* getRollbackList() const { return rollbackList; }

public slots:
    void execute() override;

protected:
    void runDone(bool ok) override;

    RollbackDataList* rollbackList;
    QString sourcePath;
    QString targetPath;
    QString errorText;
    // The scratch name the worker must write under; empty: its own choice.
    QString scratchName;

private:
    RollbackData step;
};
