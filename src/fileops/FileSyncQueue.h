#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Syncs files to disk on a few threads of its own while the caller goes on:
// each sync mostly waits for the disk, and the file system writes
// concurrent ones out together. The installation hands over the files it
// has finished once its last files are under way, so that their data is
// written while those are, and the commit only waits for what is left.
class FileSyncQueue
{
public:
    using Sync = bool (*)(const QString&);
    struct Failure
    {
        QString path;
        int errorNumber = 0;
        // The sync that failed.
        Sync sync = nullptr;
    };

    // `sync` syncs one path; false with errno set when it could not.
    explicit FileSyncQueue(Sync sync, int maxThreads = 16);
    // Waits for every sync handed over.
    ~FileSyncQueue();
    FileSyncQueue(const FileSyncQueue&) = delete;
    FileSyncQueue& operator=(const FileSyncQueue&) = delete;

    // Queues `path`, starting a thread for it when every one is busy; with
    // `otherSync` instead of the queue's own sync.
    void add(const QString& path, Sync otherSync = nullptr);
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
        Sync sync;
    };

    const Sync sync;
    const int maxThreads;
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable drained;
    std::deque<Item> paths;
    std::vector<Failure> failures;
    std::vector<std::thread> threads;
    int idleThreads = 0;
    int running = 0;
    bool stopping = false;
};
