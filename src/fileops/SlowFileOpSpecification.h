#pragma once

#include "fileops/RollbackData.h"
#include "tasks/ASyncTaskSpecification.h"

#include <QString>

class RollbackDataList;

// Moves a whole file's contents into the installation on a pool thread. The
// created target is recorded in the journal only once the worker's success
// has arrived on the main thread; a failure logs the text prepared at
// construction, with the system's reason when the worker knows it, and
// nothing is recorded because nothing was left behind. A full disk is also
// reported as an error naming the disk: the user has to make room there.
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
    // The creation's step as it was recorded in the journal on disk
    // already, together with others (InstallJournal::announceTogether),
    // with the scratch name the worker must write under; it is then not
    // recorded again.
    void setAnnouncedStep(const RollbackData& step) { announcedStep = step; }

public slots:
    void execute() override;

protected:
    void connectDefaultSignals(ASyncFunc* func) override;
    void runDone(bool ok) override;

    RollbackDataList* rollbackList;
    QString sourcePath;
    QString targetPath;
    QString errorText;
    // The scratch name the worker must write under; empty: its own choice.
    QString scratchName;

private:
    RollbackData step;
    RollbackData announcedStep{RollbackData::CreateFile, QString()};
    // The reason the current run's worker gave for its failure (errno).
    int failureReason = 0;
    // Counts the workers started; a reason from an earlier one is dropped.
    quint64 workerCount = 0;
};
