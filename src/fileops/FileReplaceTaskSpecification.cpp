#include "fileops/FileReplaceTaskSpecification.h"

#include "app/Configuration.h"
#include "crypto/CheckSignatureTaskSpecification.h"
#include "fileops/FileCopyTaskSpecification.h"
#include "fileops/FileRenameTaskSpecification.h"
#include "fileops/FileUnzipTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "filesystem/LinkSafeFileOps.h"

#include <memory>

const QStringList FileReplaceTaskSpecification::executableFiles = {
    QStringLiteral("vedizidav_ura"), QStringLiteral("update"), QStringLiteral("QtCore"),
    QStringLiteral("QtGui"), QStringLiteral("QtNetwork")};

const QStringList FileReplaceTaskSpecification::executableSuffixes = {QStringLiteral("dylib")};

namespace {

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// `name` in the directory of the relative path `path`.
QString sibling(const QString& path, const QString& name)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + name;
}

} // namespace

FileReplaceTaskSpecification::FileReplaceTaskSpecification(const FileReplaceSpecification& file,
                                                           PackedPathList* deleteList,
                                                           RollbackDataList* planRollbackList,
                                                           Configuration* configuration,
                                                           QObject* parent,
                                                           double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , replaceSpecification(file)
    , deleteList(deleteList)
    , planRollbackList(planRollbackList)
    , configuration(configuration)
{
    // The file's steps go to the plan's journal on disk as they are taken.
    if (planRollbackList)
        rollbackList.setJournal(planRollbackList->getJournal());
}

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
    if (!preparedAhead) {
        makeSubtasksAndStart();
        return;
    }
    preparedAhead = false;
    state = Running;
    startPrepared();
}

void FileReplaceTaskSpecification::announceAhead()
{
    if (state != NotStarted || preparedAhead)
        return;
    prepareSubtasks();
    preparedAhead = true;
}

void FileReplaceTaskSpecification::abandonAnnouncement()
{
    if (state == NotStarted)
        abandonUnstartedSteps();
}

bool FileReplaceTaskSpecification::announceRenameAndCreation()
{
    InstallJournal* journal = rollbackList.getJournal();
    if (!journal || !createTask)
        return false;
    RollbackData creation(RollbackData::CreateFile, targetPath());
    creation.scratchPath = sibling(targetPath(), LinkSafeFileOps::freshName());
    if (!renameTask) {
        // Not recorded: the creation's own task records it, and reports it.
        if (!journal->announceInBackground({&creation}))
            return false;
        announcement = journal->lastAnnouncement();
        createTask->setAnnouncedStep(creation);
        announcedCreation = creation;
        return true;
    }
    quint64 inode = 0;
    if (!Configuration::installationFiles().inodeOf(targetPath(), &inode))
        return false;
    // The journal on disk gets both steps with one sync. The creation's
    // undo after an interruption then looks whether the rename was taken
    // (RollbackData::displacedPath): both are recorded before either is
    // taken. Only without a stale copy, which must be set aside before the
    // old copy's name may say whether the rename was taken.
    RollbackData rename(RollbackData::Rename, targetPath(), oldPath());
    creation.displacedPath = oldPath();
    creation.displacedInode = inode;
    // Not recorded: each step is recorded by its own task, which reports it.
    if (!journal->announceInBackground({&rename, &creation}))
        return false;
    announcement = journal->lastAnnouncement();
    renameTask->setAnnouncedStep(rename);
    createTask->setAnnouncedStep(creation);
    announcedRename = rename;
    announcedCreation = creation;
    return true;
}

void FileReplaceTaskSpecification::startWhenRecorded()
{
    const quint64 wait = ++journalWait;
    rollbackList.getJournal()->whenRecorded(
        this,
        [this, wait](bool recorded) {
            if (wait != journalWait || state != Running)
                return;
            if (!recorded)
                forgetAnnouncedSteps();
            executeSubTasks();
        },
        announcement);
}

void FileReplaceTaskSpecification::forgetAnnouncedSteps()
{
    const RollbackData none(RollbackData::CreateFile, QString());
    if (renameTask)
        renameTask->setAnnouncedStep(none);
    if (createTask)
        createTask->setAnnouncedStep(none);
    announcedCreation.journalId = -1;
    announcedRename.journalId = -1;
}

void FileReplaceTaskSpecification::abandonUnstartedSteps()
{
    // Recorded steps whose tasks never started (the rename failed, or the
    // file was cancelled or reset before) are marked as without effect,
    // newest first, so that the journal holds only what took effect.
    if (announcedCreation.journalId >= 0 && createTask &&
        createTask->getState() == TaskSpecification::NotStarted)
        rollbackList.abandon(announcedCreation);
    if (announcedRename.journalId >= 0 && renameTask &&
        renameTask->getState() == TaskSpecification::NotStarted)
        rollbackList.abandon(announcedRename);
    announcedCreation.journalId = -1;
    announcedRename.journalId = -1;
}

void FileReplaceTaskSpecification::makeSubtasksAndStart()
{
    prepareSubtasks();
    state = Running;
    startPrepared();
}

void FileReplaceTaskSpecification::startPrepared()
{
    if (announcedTogether)
        startWhenRecorded();
    else
        executeSubTasks();
}

void FileReplaceTaskSpecification::prepareSubtasks()
{
    renameTask = nullptr;
    createTask = nullptr;
    announcedCreation.journalId = -1;
    announcedRename.journalId = -1;
    const QString source = sourcePath();
    const QString target = targetPath();
    const QString old = oldPath();
    double remaining = 1.0;

    // Existence as lstat sees it: a link at either name, dangling or not,
    // is an entry to move out of the way, never a way through.
    if (Configuration::installationFiles().exists(target)) {
        if (Configuration::installationFiles().exists(old)) {
            // Whatever an earlier run left under the old copy's name is set
            // aside, not deleted, so that an undo can put it back; it is
            // deleted with the displaced copy once the plan is installed.
            staleCopyAside =
                sibling(replaceSpecification.oldDestFileName(), LinkSafeFileOps::freshName());
            addSubTask(new FileRenameTaskSpecification(old, installationPath(staleCopyAside),
                                                       &rollbackList, this, 0.1));
            remaining = 0.9;
        }
        oldFileMovedAside = true;
        // Recorded before the new file's creation, so an undo removes the new
        // file first and then moves the old copy back to its place.
        renameTask = new FileRenameTaskSpecification(target, old, &rollbackList, this, 0.1);
        addSubTask(renameTask);
        remaining -= 0.1;
    }

    if (replaceSpecification.hasUnzip()) {
        // The unpacking computes the digest of what it writes, so the check
        // need not read the file again.
        const auto digest = std::make_shared<QByteArray>();
        createTask = new FileUnzipTaskSpecification(&rollbackList, source, target, this,
                                                    remaining - 0.2, digest);
        addSubTask(createTask);
        auto* check = new CheckSignatureTaskSpecification(target, replaceSpecification.unzipMd5(),
                                                          true, this, 0.2);
        check->useKnownDigest(digest);
        addSubTask(check);
    } else {
        // The download itself was verified against its digest already.
        createTask = new FileCopyTaskSpecification(&rollbackList, source, target, this, remaining);
        addSubTask(createTask);
    }
    // With a stale copy, each step records itself as it is taken.
    announcedTogether = staleCopyAside.isEmpty() && announceRenameAndCreation();
}

void FileReplaceTaskSpecification::subtasksDone()
{
    if (getStateFromSubTasks() == Finished) {
        if (planRollbackList)
            planRollbackList->appendList(rollbackList);
        // The plan's journal now owns these steps; keeping them here too would
        // let a reset of this task undo a file the plan counts as installed.
        rollbackList.clear();
        // A stale copy was not in use even if its name is special.
        if (!staleCopyAside.isEmpty() && deleteList)
            deleteList->append(staleCopyAside);
        if (oldFileMovedAside && deleteList &&
            !Configuration::isSpecialFileName(
                fileNamePart(replaceSpecification.pureDestFilePath())))
            deleteList->append(replaceSpecification.oldDestFileName());
        makeSingleFileExecutable(targetPath());
    } else {
        abandonUnstartedSteps();
        rollbackList.rollback(this);
    }
    announcedCreation.journalId = -1;
    announcedRename.journalId = -1;
    ComposedTaskSpecification::subtasksDone();
}

bool FileReplaceTaskSpecification::getsExecuteBit(const QString& path)
{
    const QString name = fileNamePart(path);
    const int dot = name.indexOf(QLatin1Char('.'));
    return executableFiles.contains(name, Qt::CaseSensitive) ||
           (dot >= 0 && executableSuffixes.contains(name.mid(dot + 1), Qt::CaseSensitive));
}

void FileReplaceTaskSpecification::makeSingleFileExecutable(const QString& path)
{
    if (!getsExecuteBit(path))
        return;
    // A link put in the file's place meanwhile is left alone.
    Configuration::installationFiles().setPermissions(path, 0755);
}

void FileReplaceTaskSpecification::reset()
{
    ++journalWait;
    abandonUnstartedSteps();
    renameTask = nullptr;
    createTask = nullptr;
    clearSubTasks();
    rollbackList.rollback(this);
    oldFileMovedAside = false;
    staleCopyAside.clear();
    announcedTogether = false;
    preparedAhead = false;
    resetForRebuild();
}
