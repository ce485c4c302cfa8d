#pragma once

#include "fileops/InstallJournal.h"
#include "fileops/RollbackDataList.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/PackedPathList.h"
#include "tasks/ComposedTaskSpecification.h"
#include "tasks/WorkerThreads.h"

#include <QList>
#include <QString>

class Configuration;

// Installs every file of the plan: first the destination directories that
// are missing, then the files, two at a time. It keeps the plan's journal:
// if anything fails, or the user cancels before everything has finished,
// the whole journal is played back, so the installation receives either
// all files of the plan or none (as far as every undo step succeeds). A
// plan in which a replaced file's old copy would take the name of another
// of its files is refused before anything is touched.
//
// After a success the journal is dropped: the installation is complete, and
// nothing may undo it behind the deletion of the displaced copies.
//
// The journal is also kept on disk, in the session directory
// (InstallJournal), so that an installation interrupted at any point is
// undone by the next run; once every file is in place, the journal there
// records it with the files to delete, and an interruption from then on is
// completed instead. An installation whose journal cannot be written there
// does not start, and one whose completion cannot be recorded is undone.
class FileReplaceListTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    // None of the pointers is owned.
    FileReplaceListTaskSpecification(QList<FileReplaceSpecification>* replaceList,
                                     PackedPathList* deleteList, Configuration* configuration,
                                     QObject* parent, double parentProgressRange);

    const RollbackDataList& getRollbackList() const { return rollbackList; }

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;
    void connectSignals(TaskSpecification* t) override;

protected:
    // What the checks before the installation found.
    struct Checks
    {
        // A file whose old copy's name another file of the plan installs,
        // and that name; empty when there is none.
        QString takenTarget;
        QString takenOldCopy;
        // The directories to make, sorted.
        QStringList missingDirectories;
        // Whether the journal was created, after the checks passed.
        bool journalCreated = false;
    };
    void makeSubtasksAndStart();
    static Checks check(const QList<FileReplaceSpecification>& files);
    void onChecked(const Checks& checks, quint64 run);
    // Whether a file to be replaced would move its installed copy to a
    // name that another file of the plan installs.
    static void oldCopyNamesAreFree(const QList<FileReplaceSpecification>& files, Checks* checks);
    static QStringList missingDirectories(const QList<FileReplaceSpecification>& files);
    void makeSubdirTasks(const QStringList& missing);
    void makeFileReplaceTasks(bool withSubdirTasks);
    // Where the journal goes; empty for a plan run without a session (by a
    // test), which keeps its journal in memory.
    QString journalRoot() const;
    // After an undo: the journal on disk goes when nothing is left to undo.
    void closeJournal();
    void rollBack();
    // What the syncs before the commit and the commit found.
    struct Seal
    {
        bool filesSynced = false;
        QString failedPath;
        int reason = 0;
        bool committed = false;
    };
    // Syncs the files written to disk, then records the commit, on a
    // thread of its own: both wait for the disk, and the event loop goes
    // on meanwhile. The journal is not touched here until onSealed().
    void sealInBackground();
    void onSealed(const Seal& seal, quint64 run);
    void reportUnsyncedFile(const QString& path, int reason);
    QString journalProblem() const;
    // Once the last file task has started, no journal record waits for the
    // disk any more: the files installed so far (a bounded share per file
    // installed), and each one from then on, are synced in the background
    // while the last ones are written.
    void onFileInstalled();
    // As a file starts, the files after it are made and recorded in the
    // journal ahead (AnnouncedAhead of them), so that their records reach
    // the disk together while the files before them are installed: two
    // files at a time would otherwise wait for one sync each.
    void onSubTaskStarting(TaskSpecification* t);
    // The files recorded ahead that will not start have their records
    // marked as without effect, newest first.
    void abandonAnnouncedAhead();
    static constexpr qsizetype AnnouncedAhead = 32;

private:
    QList<FileReplaceSpecification>* replaceList;
    PackedPathList* deleteList;
    RollbackDataList rollbackList;
    Configuration* configuration;
    InstallJournal journal;
    // How many records of `rollbackList` have had their files handed to the
    // journal's background sync.
    qsizetype recordsSyncing = 0;
    // Which checks or sealing are this run's; a reset makes the end of an
    // earlier one stale.
    quint64 backgroundRun = 0;
    // Last, so that the checks or the sealing under way end before the
    // journal and the lists go.
    WorkerThreads background;
};
