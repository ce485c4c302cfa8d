#include "filesystem/FileSyncQueue.h"

#include <cerrno>

FileSyncQueue::FileSyncQueue(Sync fileSync, Sync directorySync, int maxThreads)
    : fileSync(std::move(fileSync))
    , directorySync(std::move(directorySync))
    , maxThreads(maxThreads)
{}

FileSyncQueue::~FileSyncQueue()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    threads.joinAll();
}

void FileSyncQueue::add(const QString& path, Kind kind)
{
    const std::lock_guard<std::mutex> lock(mutex);
    paths.push_back({path, kind});
    // A new thread counts as busy until it waits: it takes this path first.
    // Without one, the threads there are, or waitForAll(), take it.
    if (idleThreads == 0 && threads.count() < maxThreads)
        threads.start([this] { work(); });
    queued.notify_one();
}

std::vector<FileSyncQueue::Failure> FileSyncQueue::waitForAll()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Without a thread of its own the caller does the work.
    while (syncNext(lock)) {
    }
    drained.wait(lock, [this] { return paths.empty() && running == 0; });
    std::vector<Failure> result;
    result.swap(failures);
    return result;
}

void FileSyncQueue::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (syncNext(lock))
            continue;
        if (stopping)
            return;
        ++idleThreads;
        queued.wait(lock, [this] { return stopping || !paths.empty(); });
        --idleThreads;
    }
}

bool FileSyncQueue::syncNext(std::unique_lock<std::mutex>& lock)
{
    if (paths.empty())
        return false;
    const Item item = paths.front();
    paths.pop_front();
    ++running;
    lock.unlock();
    const Sync& sync = item.kind == DirectorySync ? directorySync : fileSync;
    const bool ok = sync(item.path);
    const int reason = errno;
    lock.lock();
    --running;
    if (!ok)
        failures.push_back({item.path, reason, item.kind});
    if (paths.empty() && running == 0)
        drained.notify_all();
    return true;
}
