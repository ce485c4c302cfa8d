/*
 * Supplies the failure text and the worker function for a copy, while the base class holds the
 * paths and drives the run.
 */
#include "fileops/FileCopyTaskSpecification.h"

#include "fileops/FileCopyFunc.h"

FileCopyTaskSpecification::FileCopyTaskSpecification(RollbackDataList* rollbackList,
                                                     const QString& sourcePath,
                                                     const QString& targetPath, QObject* parent,
                                                     double parentProgressRange)
    : SlowFileOpSpecification(tr("Could not copy '%1' to '%2'").arg(sourcePath, targetPath),
                              rollbackList, sourcePath, targetPath, parent, parentProgressRange)
{}

ASyncFunc* FileCopyTaskSpecification::createFunction()
{
    // The scratch name decides how the copy is synced: when empty, FileCopyFunc commits with
    // SyncFirst, otherwise with SyncLater.
    return new FileCopyFunc(sourcePath, targetPath, scratchName);
}
