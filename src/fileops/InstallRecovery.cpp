#include "fileops/InstallRecovery.h"

#include "app/Configuration.h"
#include "fileops/InstallJournal.h"
#include "fileops/LinkSafeFileOps.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("InstallRecovery", text);
}

// Undoes one step of an interrupted installation; true when nothing of it
// is left afterwards.
bool undoStep(const RollbackData& step, QObject* messageTarget)
{
    if (!step.scratchPath.isEmpty())
        LinkSafeFileOps::removeFile(step.scratchPath);
    // Not there: the step was never taken, or its undo was done before the
    // interruption could record it.
    if (!LinkSafeFileOps::exists(step.path))
        return true;
    // A file created in the place of an installed one, recorded together
    // with the rename that moves that one away: while the moved file is
    // not where the rename puts it, the rename was never taken (or has
    // been undone), and the file at the path is the installed one.
    if (step.operation == RollbackData::CreateFile && !step.displacedPath.isEmpty()) {
        quint64 inode = 0;
        if (!LinkSafeFileOps::inodeOf(step.displacedPath, &inode))
            return true;
        // Something else under the moved file's name: which file the path
        // holds is not known, so it stays.
        if (step.displacedInode != 0 && inode != step.displacedInode) {
            RollbackData::message(
                messageTarget,
                translated(QT_TRANSLATE_NOOP("InstallRecovery",
                                             "warning: rollback create file %1 skipped: %2 is "
                                             "not the file moved there"))
                    .arg(step.path, step.displacedPath));
            return false;
        }
    }
    // A rename by link interrupted between its link and its unlink left
    // the file under both names; the new one goes.
    if (step.operation == RollbackData::Rename &&
        LinkSafeFileOps::isSameFile(step.path, step.previousPath))
        return LinkSafeFileOps::removeFile(step.path);
    bool effectGone = false;
    step.rollback(messageTarget, &effectGone);
    return effectGone;
}

} // namespace

InstallRecovery::Outcome InstallRecovery::recover(const QString& sessionDir, QObject* messageTarget)
{
    const InstallJournal::Contents contents = InstallJournal::read(sessionDir);
    if (!contents.found) {
        // Something else under the journal's name is not ours to read; it
        // goes with the session directory.
        return NothingFound;
    }

    if (contents.committed) {
        RollbackData::message(
            messageTarget, translated(QT_TRANSLATE_NOOP("InstallRecovery",
                                                        "Completing an interrupted installation")));
        const QString root = Configuration::getAppRootPath();
        for (const QString& relative : contents.deleteList)
            LinkSafeFileOps::removeFile(
                (root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')) + relative);
        InstallJournal::removeIn(sessionDir);
        return Completed;
    }

    if (contents.activeSteps.isEmpty()) {
        InstallJournal::removeIn(sessionDir);
        return NothingFound;
    }

    RollbackData::message(
        messageTarget,
        translated(QT_TRANSLATE_NOOP("InstallRecovery", "Undoing an interrupted installation")));
    InstallJournal journal;
    if (!journal.reopen(sessionDir, contents))
        return Failed;
    for (qsizetype i = contents.activeSteps.size() - 1; i >= 0; --i) {
        const RollbackData& step = contents.activeSteps[i];
        if (undoStep(step, messageTarget) && !journal.markUndone(step.journalId))
            return Failed;
    }
    // The undos must be on disk before the journal that would repeat them
    // goes.
    journal.syncDirectories();
    journal.remove();
    return Undone;
}

QSet<QString> InstallRecovery::pathsToRestore(const QString& sessionDir)
{
    QSet<QString> paths;
    const InstallJournal::Contents contents = InstallJournal::read(sessionDir);
    if (contents.committed)
        return paths;
    for (const RollbackData& step : contents.activeSteps)
        if (step.operation == RollbackData::Rename)
            paths.insert(QDir::cleanPath(step.path));
    return paths;
}
