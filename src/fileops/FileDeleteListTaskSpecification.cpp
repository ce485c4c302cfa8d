#include "fileops/FileDeleteListTaskSpecification.h"

#include "fileops/FileDeleteTaskSpecification.h"
#include "fileops/FileReplaceTaskSpecification.h"

FileDeleteListTaskSpecification::FileDeleteListTaskSpecification(PackedPathList* deleteList,
                                                                 QObject* parent,
                                                                 double parentProgressRange)
    : ComposedTaskSpecification(Concurrency, parentProgressRange, parent)
    , deleteList(deleteList)
{
    setReleaseFinished(true);
}

void FileDeleteListTaskSpecification::execute()
{
    emit message(tr("Starting file deletes"));
    makeSubtasksAndStart();
}

void FileDeleteListTaskSpecification::makeSubtasksAndStart()
{
    // The list as it stands now; each deletion's task is made as it starts.
    entries = *deleteList;
    const double share = 1.0 / entries.size();
    addSubTasks(entries.size(), [this, share](qsizetype i) {
        return new FileDeleteTaskSpecification(
            false, FileReplaceTaskSpecification::installationPath(entries.at(i)), this, share);
    });
    state = Running;
    executeSubTasks();
}

void FileDeleteListTaskSpecification::reset()
{
    resetForRebuild();
    entries.clear();
}
