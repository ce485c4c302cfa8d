#pragma once

#include <QSet>
#include <QString>

class QObject;

// Finishes an installation that a run left unfinished, from its journal
// (InstallJournal), before anything else is done with the installation:
// one that had not put every file in place is undone, newest step first,
// as its own rollback would have done it; one that had is completed by
// deleting what it was still to delete. Either way the installation then
// holds all files of that plan or none, and the journal goes. A journal
// damaged in the middle is neither: it is left as it is, and so is the
// installation. Runs only under the installation's lock
// (InstallationLock), so that no other run is writing the journal.
//
// Each undo is recorded in the journal before the next one is done, so an
// interruption of the recovery itself is finished the same way by the run
// after. An undo that finds nothing to undo (the step in progress when the
// run was interrupted had not been taken) is silent; one the file system
// refuses gets the rollback's warning, and the recovery goes on.
class InstallRecovery
{
public:
    enum Outcome {
        NothingFound, // no journal, or one with nothing left to do
        Undone,
        Completed,
        // The journal is damaged in the middle: nothing was done, and it
        // stays for a later run or for support to look at.
        Damaged,
        // An undo could not be recorded: the journal stays for the next run
        // to carry on with, and nothing else may touch the installation.
        Failed
    };

    InstallRecovery() = delete;

    // `journalDir` is the installation root, or a session directory of ours
    // where an earlier version of the updater kept the journal; messages go
    // to `messageTarget` as RollbackData::message() sends them.
    static Outcome recover(const QString& journalDir, QObject* messageTarget);

    // The names (cleaned absolute paths) that an unfinished installation
    // with its journal in `journalDir` would move files back from when
    // undone: displaced copies that must stay until it has been.
    static QSet<QString> pathsToRestore(const QString& journalDir);
};
