#include "fileops/InstallRecovery.h"

#include "app/Configuration.h"
#include "fileops/InstallJournal.h"
#include "filesystem/LinkSafeFileOps.h"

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
        Configuration::installationFiles().removeFile(step.scratchPath);
    // Not there: the step was never taken, or its undo was done before the
    // interruption could record it.
    if (Configuration::installationFiles().isAbsent(step.path))
        return true;
    // A file created in the place of an installed one, recorded together
    // with the rename that moves that one away: while the moved file is
    // not where the rename puts it, the rename was never taken (or has
    // been undone), and the file at the path is the installed one.
    if (step.operation == RollbackData::CreateFile && !step.displacedPath.isEmpty()) {
        quint64 inode = 0;
        if (!Configuration::installationFiles().inodeOf(step.displacedPath, &inode))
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
        Configuration::installationFiles().isSameFile(step.path, step.previousPath))
        return Configuration::installationFiles().removeFile(step.path);
    bool effectGone = false;
    step.rollback(messageTarget, &effectGone);
    return effectGone;
}

} // namespace

InstallRecovery::Outcome InstallRecovery::recover(const QString& journalDir, QObject* messageTarget)
{
    const InstallJournal::Contents contents = InstallJournal::read(journalDir);
    if (!contents.found) {
        // Something else under the journal's name is not ours to read.
        return NothingFound;
    }

    if (contents.committed) {
        // Complete before anything was deleted: a record damaged before the
        // commit no longer matters, since nothing is undone any more.
        RollbackData::message(
            messageTarget, translated(QT_TRANSLATE_NOOP("InstallRecovery",
                                                        "Completing an interrupted installation")));
        const QString root = Configuration::getAppRootPath();
        for (const QString& relative : contents.deleteList)
            Configuration::installationFiles().removeFile(
                (root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')) + relative);
        InstallJournal::removeAfterDeletions(journalDir, contents.deleteList);
        return Completed;
    }

    // Undoing only the steps before a damaged record could leave the later
    // ones in place, half an installation that no journal describes any
    // more: nothing is touched, and the journal stays as it is.
    if (contents.damaged) {
        RollbackData::message(
            messageTarget,
            translated(QT_TRANSLATE_NOOP("InstallRecovery",
                                         "The journal of an interrupted installation, %1, is "
                                         "damaged at byte %2: nothing was undone or changed, "
                                         "and the journal was kept."))
                .arg(InstallJournal::pathIn(journalDir))
                .arg(contents.damagedAt));
        return Damaged;
    }

    if (contents.activeSteps.isEmpty()) {
        InstallJournal::removeIn(journalDir);
        return NothingFound;
    }

    RollbackData::message(
        messageTarget,
        translated(QT_TRANSLATE_NOOP("InstallRecovery", "Undoing an interrupted installation")));
    InstallJournal journal;
    if (!journal.reopen(journalDir, contents))
        return Failed;
    for (qsizetype i = contents.activeSteps.size() - 1; i >= 0; --i) {
        const RollbackData& step = contents.activeSteps[i];
        if (undoStep(step, messageTarget) && !journal.markUndone(step.journalId))
            return Failed;
    }
    // The undos reach the disk before the journal that would repeat them
    // goes (remove() sees to that).
    journal.remove();
    return Undone;
}

QSet<QString> InstallRecovery::pathsToRestore(const QString& journalDir)
{
    QSet<QString> paths;
    const InstallJournal::Contents contents = InstallJournal::read(journalDir);
    if (contents.committed)
        return paths;
    for (const RollbackData& step : contents.activeSteps)
        if (step.operation == RollbackData::Rename)
            paths.insert(QDir::cleanPath(step.path));
    return paths;
}
