#include "fileops/FileReplaceListTaskSpecification.h"

#include "app/Configuration.h"
#include "fileops/DirCreateTaskSpecification.h"
#include "fileops/FileReplaceTaskSpecification.h"
#include "filesystem/DiskFull.h"
#include "filesystem/LinkSafeFileOps.h"
#include "tasks/ErrorCode.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>

FileReplaceListTaskSpecification::FileReplaceListTaskSpecification(
    QList<FileReplaceSpecification>* replaceList, PackedPathList* deleteList,
    Configuration* configuration, QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(2, parentProgressRange, parent)
    , replaceList(replaceList)
    , deleteList(deleteList)
    , configuration(configuration)
{
    // The two files written at once both meet a full disk.
    setOneErrorPerRun(true);
    // A file installed has handed its records to the plan's journal.
    setReleaseFinished(true);
    connect(this, &ComposedTaskSpecification::subTaskStarting, this,
            &FileReplaceListTaskSpecification::onSubTaskStarting);
}

void FileReplaceListTaskSpecification::onSubTaskStarting(TaskSpecification* t)
{
    if (!journal.isOpen() || !qobject_cast<FileReplaceTaskSpecification*>(t))
        return;
    for (TaskSpecification* ahead : makeAhead(AnnouncedAhead))
        static_cast<FileReplaceTaskSpecification*>(ahead)->announceAhead();
}

void FileReplaceListTaskSpecification::abandonAnnouncedAhead()
{
    const QList<TaskSpecification*> tasks = getSubTasks();
    for (auto t = tasks.crbegin(); t != tasks.crend(); ++t)
        if (auto* file = qobject_cast<FileReplaceTaskSpecification*>(*t))
            file->abandonAnnouncement();
}

void FileReplaceListTaskSpecification::execute()
{
    emit message(tr("Starting file updates"));
    makeSubtasksAndStart();
}

void FileReplaceListTaskSpecification::makeSubtasksAndStart()
{
    // The checks look at every file of the plan and at the disk, a quarter
    // of a second at 100,000 files, and the journal's creation waits for
    // the disk twice: on a thread of their own, so that the event loop goes
    // on meanwhile. The journal is not touched here until onChecked().
    state = Running;
    const quint64 run = ++backgroundRun;
    const QList<FileReplaceSpecification> files = *replaceList;
    const QString root = journalRoot();
    const auto checks = std::make_shared<Checks>();
    background.startThen(
        this,
        [this, checks, files, root] {
            *checks = check(files);
            if (checks->takenOldCopy.isEmpty() && !root.isEmpty())
                checks->journalCreated = journal.create(root);
        },
        [this, checks, run] { onChecked(*checks, run); });
}

FileReplaceListTaskSpecification::Checks
FileReplaceListTaskSpecification::check(const QList<FileReplaceSpecification>& files)
{
    Checks checks;
    oldCopyNamesAreFree(files, &checks);
    if (checks.takenOldCopy.isEmpty())
        checks.missingDirectories = missingDirectories(files);
    return checks;
}

void FileReplaceListTaskSpecification::onChecked(const Checks& checks, quint64 run)
{
    if (run != backgroundRun || state != Running)
        return;
    if (!checks.takenOldCopy.isEmpty()) {
        const QString text = tr("Could not replace '%1': the name of its old copy '%2' belongs "
                                "to another file of the update")
                                 .arg(checks.takenTarget, checks.takenOldCopy);
        emit message(text);
        // Nothing has been touched yet, so there is nothing to roll back.
        errorCancel(ErrorCode::install(), text);
        return;
    }
    if (!journalRoot().isEmpty()) {
        if (!checks.journalCreated) {
            emit message(journalProblem());
            errorCancel(ErrorCode::journal(), journalProblem());
            return;
        }
        rollbackList.setJournal(&journal);
    }
    recordsSyncing = 0;
    makeSubdirTasks(checks.missingDirectories);
    makeFileReplaceTasks(!checks.missingDirectories.isEmpty());
    executeSubTasks();
}

QString FileReplaceListTaskSpecification::journalRoot() const
{
    if (!configuration || configuration->tempDir.isEmpty())
        return QString();
    return Configuration::getAppRootPath();
}

void FileReplaceListTaskSpecification::closeJournal()
{
    rollbackList.setJournal(nullptr);
    if (!journal.isOpen())
        return;
    // What could not be undone, or not recorded as undone, is tried again
    // by the next run.
    if (journal.hasActiveSteps() || journal.isBroken())
        journal.close();
    else
        journal.remove();
}

void FileReplaceListTaskSpecification::rollBack()
{
    emit message(tr("rolling back file updates"));
    abandonAnnouncedAhead();
    rollbackList.rollback(this);
    closeJournal();
}

void FileReplaceListTaskSpecification::oldCopyNamesAreFree(
    const QList<FileReplaceSpecification>& files, Checks* checks)
{
    const auto full = [](const QString& relative) {
        return QDir::cleanPath(FileReplaceTaskSpecification::installationPath(relative));
    };
    QSet<QString> targets;
    for (const FileReplaceSpecification& file : files)
        targets.insert(full(file.destFileName(QString())));
    // A file that is replaced moves its installed copy to its old copy's
    // name; if another file of the plan is installed under that name, one
    // would take the other's place, and the displaced copy's deletion would
    // remove a file just installed.
    for (const FileReplaceSpecification& file : files) {
        const QString target =
            FileReplaceTaskSpecification::installationPath(file.destFileName(QString()));
        const QString old = full(file.oldDestFileName());
        if (targets.contains(old) && Configuration::installationFiles().exists(target)) {
            checks->takenTarget = target;
            checks->takenOldCopy =
                FileReplaceTaskSpecification::installationPath(file.oldDestFileName());
            return;
        }
    }
}

QStringList
FileReplaceListTaskSpecification::missingDirectories(const QList<FileReplaceSpecification>& files)
{
    QSet<QString> seen;
    QStringList missing;
    for (const FileReplaceSpecification& file : files) {
        const QString dest =
            FileReplaceTaskSpecification::installationPath(file.destFileName(QString()));
        const QString dir = QFileInfo(dest).path();
        if (seen.contains(dir))
            continue;
        seen.insert(dir);
        // A file or a link in the directory's place is given a directory
        // task too, so that it fails with a message saying what is wrong.
        if (!Configuration::installationFiles().isDirectory(dir))
            missing.append(dir);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

void FileReplaceListTaskSpecification::makeSubdirTasks(const QStringList& missing)
{
    // Each directory task ends inside its own execute() and they are added
    // first, so every directory exists before the first file task starts.
    for (const QString& dir : missing)
        addSubTask(new DirCreateTaskSpecification(dir, &rollbackList, this, 0.1 / missing.size()));
}

void FileReplaceListTaskSpecification::makeFileReplaceTasks(bool withSubdirTasks)
{
    const double share = (withSubdirTasks ? 0.9 : 1.0) / replaceList->size();
    // Each file's task is made as it starts (two at a time), after the
    // directory tasks.
    addSubTasks(replaceList->size(), [this, share](qsizetype i) {
        return new FileReplaceTaskSpecification(replaceList->at(i), deleteList, &rollbackList,
                                                configuration, this, share);
    });
}

void FileReplaceListTaskSpecification::subtasksDone()
{
    if (getStateFromSubTasks() != Finished) {
        // A failed file has undone its own steps already; its records never
        // reached this journal.
        rollBack();
    } else if (journal.isOpen()) {
        sealInBackground();
        return;
    } else {
        rollbackList.clear();
        rollbackList.setJournal(nullptr);
        journal.close();
    }
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceListTaskSpecification::sealInBackground()
{
    const quint64 run = ++backgroundRun;
    // A copy shares the list; nothing changes it meanwhile.
    const PackedPathList deletions = *deleteList;
    const auto seal = std::make_shared<Seal>();
    background.startThen(
        this,
        [this, seal, deletions] {
            seal->filesSynced = journal.syncCreatedFiles(&seal->failedPath, &seal->reason);
            seal->committed = seal->filesSynced && journal.commit(deletions);
        },
        [this, seal, run] { onSealed(*seal, run); });
}

void FileReplaceListTaskSpecification::onSealed(const Seal& seal, quint64 run)
{
    if (run != backgroundRun || state != Running)
        return;
    if (!seal.filesSynced) {
        reportUnsyncedFile(seal.failedPath, seal.reason);
        rollBack();
        errorCancel();
        return;
    }
    if (!seal.committed) {
        // Without the record, an interruption during the deletions would
        // be undone over old copies already deleted.
        emit message(journalProblem());
        rollBack();
        errorCancel(ErrorCode::journal(), journalProblem());
        return;
    }
    // Complete: the journal on disk stays, committed, until the session
    // goes.
    rollbackList.clear();
    rollbackList.setJournal(nullptr);
    journal.close();
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceListTaskSpecification::connectSignals(TaskSpecification* t)
{
    ComposedTaskSpecification::connectSignals(t);
    if (qobject_cast<FileReplaceTaskSpecification*>(t))
        connect(t, &TaskSpecification::finished, this,
                &FileReplaceListTaskSpecification::onFileInstalled);
}

void FileReplaceListTaskSpecification::onFileInstalled()
{
    if (hasPendingSubTasks() || !journal.isOpen() || state != Running)
        return;
    // A finished file task has handed its records to the plan's journal.
    // A bounded share per file, so that the event loop is never held up
    // long; the commit's syncs take whatever is left.
    constexpr qsizetype MostPerFile = 1024;
    const qsizetype end = std::min(rollbackList.size(), recordsSyncing + MostPerFile);
    for (; recordsSyncing < end; ++recordsSyncing) {
        const RollbackData record = rollbackList.at(recordsSyncing);
        if (record.operation == RollbackData::CreateFile)
            journal.startSyncing(record.journalId);
    }
}

void FileReplaceListTaskSpecification::reportUnsyncedFile(const QString& path, int reason)
{
    const QString why = qt_error_string(reason);
    const QString text = tr("Could not save '%1' to disk: %2").arg(path, why);
    emit message(text);
    if (!DiskFull::isReason(reason)) {
        setFailure(ErrorCode::install(), text);
        return;
    }
    const QString full = tr("Not enough disk space to install %1 on %2: %3")
                             .arg(QDir::cleanPath(path), DiskFull::mountPoint(path), why);
    emit error(full, ErrorCode::diskFull());
    setFailure(ErrorCode::diskFull(), full);
}

QString FileReplaceListTaskSpecification::journalProblem() const
{
    return tr("Could not write the installation journal '%1'")
        .arg(InstallJournal::pathIn(Configuration::getAppRootPath()));
}

void FileReplaceListTaskSpecification::reset()
{
    // A sealing under way ends before the journal is touched again.
    background.joinAll();
    ++backgroundRun;
    abandonAnnouncedAhead();
    clearSubTasks();
    rollbackList.rollback(this);
    closeJournal();
    resetForRebuild();
}
