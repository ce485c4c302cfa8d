#include "fileops/FileReplaceTaskSpecification.h"

#include "app/Configuration.h"
#include "crypto/CheckSignatureTaskSpecification.h"
#include "fileops/FileCopyTaskSpecification.h"
#include "fileops/FileDeleteTaskSpecification.h"
#include "fileops/FileRenameTaskSpecification.h"
#include "fileops/FileUnzipTaskSpecification.h"

#include <QFile>
#include <QFileInfo>

const QStringList FileReplaceTaskSpecification::executableFiles = {
    QStringLiteral("vedizidav_ura"), QStringLiteral("update"), QStringLiteral("QtCore"),
    QStringLiteral("QtGui"), QStringLiteral("QtNetwork")};

const QStringList FileReplaceTaskSpecification::executableSuffixes = {QStringLiteral("dylib")};

namespace {

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FileReplaceTaskSpecification::FileReplaceTaskSpecification(const FileReplaceSpecification& file,
                                                           QList<QString>* deleteList,
                                                           RollbackDataList* planRollbackList,
                                                           Configuration* configuration,
                                                           QObject* parent,
                                                           double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , replaceSpecification(file)
    , deleteList(deleteList)
    , planRollbackList(planRollbackList)
    , configuration(configuration)
{}

QString FileReplaceTaskSpecification::installationPath(const QString& relativePath)
{
    const QString root = Configuration::getAppRootPath();
    return root.endsWith(QLatin1Char('/')) ? root + relativePath
                                           : root + QLatin1Char('/') + relativePath;
}

QString FileReplaceTaskSpecification::sourcePath() const
{
    return configuration->tempDir + QLatin1Char('/') + replaceSpecification.fileName;
}

QString FileReplaceTaskSpecification::targetPath() const
{
    return installationPath(replaceSpecification.destFileName(QString()));
}

QString FileReplaceTaskSpecification::oldPath() const
{
    return installationPath(replaceSpecification.oldDestFileName());
}

void FileReplaceTaskSpecification::execute()
{
    emit message(tr("add/replace %1").arg(replaceSpecification.fileName));
    makeSubtasksAndStart();
}

void FileReplaceTaskSpecification::makeSubtasksAndStart()
{
    const QString source = sourcePath();
    const QString target = targetPath();
    const QString old = oldPath();
    double remaining = 1.0;

    if (QFileInfo::exists(target)) {
        if (QFileInfo::exists(old)) {
            addSubTask(new FileDeleteTaskSpecification(true, old, this, 0.1));
            remaining = 0.9;
        }
        oldFileMovedAside = true;
        // Recorded before the new file's creation, so an undo removes the new
        // file first and then moves the old copy back to its place.
        addSubTask(new FileRenameTaskSpecification(target, old, &rollbackList, this, 0.1));
        remaining -= 0.1;
    }

    if (replaceSpecification.hasUnzip()) {
        addSubTask(
            new FileUnzipTaskSpecification(&rollbackList, source, target, this, remaining - 0.2));
        addSubTask(new CheckSignatureTaskSpecification(target, replaceSpecification.unzipMd5, true,
                                                       this, 0.2));
    } else {
        // The download itself was verified against its digest already.
        addSubTask(new FileCopyTaskSpecification(&rollbackList, source, target, this, remaining));
    }

    state = Running;
    executeSubTasks();
}

void FileReplaceTaskSpecification::subtasksDone()
{
    if (getStateFromSubTasks() == Finished) {
        if (planRollbackList)
            planRollbackList->appendList(rollbackList);
        // The plan's journal now owns these steps; keeping them here too would
        // let a reset of this task undo a file the plan counts as installed.
        rollbackList.clear();
        if (oldFileMovedAside && deleteList &&
            !Configuration::isSpecialFileName(
                fileNamePart(replaceSpecification.pureDestFilePath())))
            deleteList->append(replaceSpecification.oldDestFileName());
        makeSingleFileExecutable(targetPath());
    } else {
        rollbackList.rollback(this);
    }
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceTaskSpecification::makeSingleFileExecutable(const QString& path)
{
    const QString name = fileNamePart(path);
    const int dot = name.indexOf(QLatin1Char('.'));
    const bool qualifies =
        executableFiles.contains(name, Qt::CaseSensitive) ||
        (dot >= 0 && executableSuffixes.contains(name.mid(dot + 1), Qt::CaseSensitive));
    if (!qualifies)
        return;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
}

void FileReplaceTaskSpecification::reset()
{
    clearSubTasks();
    rollbackList.rollback(this);
    oldFileMovedAside = false;
    resetForRebuild();
}
