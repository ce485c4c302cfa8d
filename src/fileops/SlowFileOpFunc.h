#pragma once

#include "filesystem/LinkSafeFileOps.h"
#include "tasks/ASyncFunc.h"

#include <QString>

// The worker of a background file operation. It holds its own copies of the
// two paths, so it never reaches back into the task.
class SlowFileOpFunc : public ASyncFunc
{
    Q_OBJECT
public:
    // `scratchName`: the name the target is written under before it gets its
    // own (ScratchFile); empty: one the worker chooses. A name chosen by the
    // caller is one the installation's journal on disk records: the journal
    // syncs the file before the installation counts as complete, so the
    // worker does not (ScratchFile::SyncLater).
    SlowFileOpFunc(const QString& sourcePath, const QString& targetPath,
                   const QString& scratchName = QString());

signals:
    // Sent just before a failed result: the system's reason for the failure
    // (an errno value), so that the task's message can say why.
    void failedWith(int errorNumber);

protected:
    // For run() to return with: reports `errorNumber` (0: none known) and
    // gives false.
    bool fail(int errorNumber);

    // The installation's files, taken on the main thread when made.
    const LinkSafeFileOps files;
    QString sourcePath;
    QString targetPath;
    QString scratchName;
};
