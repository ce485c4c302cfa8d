#pragma once

#include "tasks/WorkerThreads.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// Syncs files and directories to disk on a few threads of its own while the
// caller goes on: each sync mostly waits for the disk, and the file system
// writes concurrent ones out together. The installation hands over the
// files it has finished once its last files are under way, so that their
// data is written while those are, and the commit only waits for what is
// left.
class FileSyncQueue
{
public:
    // Syncs one path; false with errno set when it could not.
    using Sync = std::function<bool(const QString&)>;
    enum Kind { FileSync, DirectorySync };
    struct Failure
    {
        QString path;
        int errorNumber = 0;
        Kind kind = FileSync;
    };

    // `fileSync` and `directorySync` sync the two kinds of path.
    FileSyncQueue(Sync fileSync, Sync directorySync, int maxThreads = 16);
    // Waits for every sync handed over.
    ~FileSyncQueue();
    FileSyncQueue(const FileSyncQueue&) = delete;
    FileSyncQueue& operator=(const FileSyncQueue&) = delete;

    // Queues `path`, starting a thread for it when every one is busy.
    void add(const QString& path, Kind kind = FileSync);
    // Waits until every path added has been synced (on this thread too when
    // no thread could be started) and returns the paths that failed, in
    // no particular order.
    std::vector<Failure> waitForAll();

private:
    void work();
    // Takes the next path and syncs it; false when none is queued. Called
    // with `lock` held, which it releases while syncing.
    bool syncNext(std::unique_lock<std::mutex>& lock);

    struct Item
    {
        QString path;
        Kind kind;
    };

    const Sync fileSync;
    const Sync directorySync;
    const int maxThreads;
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable drained;
    std::deque<Item> paths;
    std::vector<Failure> failures;
    int idleThreads = 0;
    int running = 0;
    bool stopping = false;
    // Last, so that its threads are joined before the rest goes.
    WorkerThreads threads;
};
