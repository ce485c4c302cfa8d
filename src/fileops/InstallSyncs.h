#pragma once

#include "fileops/PackedSteps.h"
#include "filesystem/FileSyncQueue.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QBitArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class RollbackData;

// When the installation's files and directories reach the disk: what the
// journal (InstallJournal) needs on the disk before it may say more. It
// keeps the directories whose entries the recorded steps changed and the
// files they created; the created files are synced in the background once
// handed over, and all of them together with the directories before the
// commit; the directories again after undos, before the journal that would
// repeat them goes.
class InstallSyncs
{
public:
    explicit InstallSyncs(const LinkSafeFileOps& files);
    ~InstallSyncs();
    InstallSyncs(const InstallSyncs&) = delete;
    InstallSyncs& operator=(const InstallSyncs&) = delete;

    // A step recorded, with its journalId: its directories change, and a
    // file it creates is to be synced before the commit.
    void noteStep(const RollbackData& step);
    // An undo changes a directory again.
    void noteUndo() { directoriesSynced = false; }
    bool hasChanges() const { return !changedDirectories.isEmpty(); }
    // Whether every directory changed is on the disk since the last change.
    bool directoriesOnDisk() const { return directoriesSynced; }

    // Starts syncing the file the step `journalId` created, in the
    // background; once per file. Nothing for a step that created none.
    void startSyncing(int journalId);
    // Syncs every created file and every changed directory, waiting for
    // those started before. False when a file could not be synced;
    // `failedPath` and `errorNumber` say which (the first in the order of
    // the steps) and why. A directory that fails is left for
    // syncDirectories() to try again and report.
    bool syncCreatedFiles(QString* failedPath, int* errorNumber);
    // Syncs every changed directory.
    bool syncDirectories();
    // Waits for the syncs under way and drops the queue.
    void stop();

    // Syncs the directories that hold `entries` (paths in the installation),
    // many at once; a directory that is gone has nothing left to sync.
    static bool syncDirectoriesOf(const LinkSafeFileOps& files, const QStringList& entries);

private:
    // One path in each directory where the steps changed entries.
    QStringList oneEntryPerDirectory() const { return changedDirectories.values(); }
    void noteEntry(const QString& entry);
    FileSyncQueue& queue();

    void handOver(qsizetype created);

    const LinkSafeFileOps files;
    // Each directory where the steps changed entries, with one of them.
    QHash<QString, QString> changedDirectories;
    // The steps that created files, in the order they were recorded, and
    // their journalIds (ascending, as the journal gives them).
    PackedSteps createdSteps;
    QList<int> createdIds;
    std::unique_ptr<FileSyncQueue> syncQueue;
    // Which of createdSteps' files are handed to the queue.
    QBitArray handedToSync;
    bool directoriesSynced = false;
};
