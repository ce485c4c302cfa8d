#include "fileops/FileReplaceListTaskSpecification.h"

#include "fileops/DirCreateTaskSpecification.h"
#include "fileops/FileReplaceTaskSpecification.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>

FileReplaceListTaskSpecification::FileReplaceListTaskSpecification(
    QList<FileReplaceSpecification>* replaceList, QList<QString>* deleteList,
    Configuration* configuration, QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(2, parentProgressRange, parent)
    , replaceList(replaceList)
    , deleteList(deleteList)
    , configuration(configuration)
{}

void FileReplaceListTaskSpecification::execute()
{
    emit message(tr("Starting file updates"));
    makeSubtasksAndStart();
}

void FileReplaceListTaskSpecification::makeSubtasksAndStart()
{
    const int dirTasks = makeSubdirTasks();
    makeFileReplaceTasks(dirTasks > 0);
    state = Running;
    executeSubTasks();
}

int FileReplaceListTaskSpecification::makeSubdirTasks()
{
    QSet<QString> seen;
    QStringList missing;
    for (const FileReplaceSpecification& file : std::as_const(*replaceList)) {
        const QString dest =
            FileReplaceTaskSpecification::installationPath(file.destFileName(QString()));
        const QString dir = QFileInfo(dest).path();
        if (seen.contains(dir))
            continue;
        seen.insert(dir);
        // A file in the directory's place is given a directory task too, so
        // that it fails with a message saying what is wrong.
        if (!QDir(dir).exists())
            missing.append(dir);
    }
    std::sort(missing.begin(), missing.end());

    // Each directory task ends inside its own execute() and they are added
    // first, so every directory exists before the first file task starts.
    for (const QString& dir : std::as_const(missing))
        addSubTask(new DirCreateTaskSpecification(dir, &rollbackList, this, 0.1 / missing.size()));
    return missing.size();
}

void FileReplaceListTaskSpecification::makeFileReplaceTasks(bool withSubdirTasks)
{
    const double share = (withSubdirTasks ? 0.9 : 1.0) / replaceList->size();
    for (const FileReplaceSpecification& file : std::as_const(*replaceList))
        addSubTask(new FileReplaceTaskSpecification(file, deleteList, &rollbackList, configuration,
                                                    this, share));
}

void FileReplaceListTaskSpecification::subtasksDone()
{
    if (getStateFromSubTasks() != Finished) {
        // A failed file has undone its own steps already; its records never
        // reached this journal.
        emit message(tr("rolling back file updates"));
        rollbackList.rollback(this);
    } else {
        rollbackList.clear();
    }
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceListTaskSpecification::reset()
{
    clearSubTasks();
    rollbackList.rollback(this);
    resetForRebuild();
}
