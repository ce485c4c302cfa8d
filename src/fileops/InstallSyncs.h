#pragma once

#include "filesystem/FileSyncQueue.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QSet>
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

    // A step recorded: its directories change, and a file it creates is to
    // be synced before the commit.
    void noteStep(const RollbackData& step);
    // An undo changes a directory again.
    void noteUndo() { directoriesSynced = false; }
    bool hasChanges() const { return !changedEntries.isEmpty(); }
    // Whether every directory changed is on the disk since the last change.
    bool directoriesOnDisk() const { return directoriesSynced; }

    // Starts syncing a created file in the background; once per file.
    void startSyncing(const QString& createdPath);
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
    QStringList oneEntryPerDirectory() const;
    FileSyncQueue& queue();

    const LinkSafeFileOps files;
    QSet<QString> changedEntries;
    // The files the steps created, in the order they were recorded.
    QStringList createdFiles;
    std::unique_ptr<FileSyncQueue> syncQueue;
    QSet<QString> handedToSync;
    bool directoriesSynced = false;
};
