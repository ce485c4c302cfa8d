#include "fileops/FileDeleteListTaskSpecification.h"

#include "fileops/FileDeleteTaskSpecification.h"
#include "fileops/FileReplaceTaskSpecification.h"

FileDeleteListTaskSpecification::FileDeleteListTaskSpecification(QList<QString>* deleteList,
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
    const QList<QString> entries = *deleteList;
    for (const QString& entry : entries)
        addSubTask(new FileDeleteTaskSpecification(
            false, FileReplaceTaskSpecification::installationPath(entry), this,
            1.0 / entries.size()));
    state = Running;
    executeSubTasks();
}

void FileDeleteListTaskSpecification::reset()
{
    resetForRebuild();
}
