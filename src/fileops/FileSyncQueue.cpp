/*
 * Syncs queued paths on threads started on demand, with one mutex guarding the queue, the counters
 * and the failures. Workers and waitForAll() both take paths through syncNext(), which releases
 * the mutex during the sync itself; failures gather until waitForAll() collects them.
 */
#include "fileops/FileSyncQueue.h"

#include <cerrno>
#include <system_error>

FileSyncQueue::FileSyncQueue(Sync sync, int maxThreads)
    : sync(sync)
    , maxThreads(maxThreads)
{}

FileSyncQueue::~FileSyncQueue()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void FileSyncQueue::add(const QString& path, Sync otherSync)
{
    const std::lock_guard<std::mutex> lock(mutex);
    paths.push_back({path, otherSync ? otherSync : sync});
    if (idleThreads == 0 && int(threads.size()) < maxThreads) {
        try {
            threads.emplace_back(&FileSyncQueue::work, this);
            // Counted as busy until it waits: it takes this path first.
        } catch (const std::system_error&) {
            // The threads there are, or waitForAll(), take it.
        }
    }
    queued.notify_one();
}

std::vector<FileSyncQueue::Failure> FileSyncQueue::waitForAll()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Without a thread of its own the caller does the work.
    while (syncNext(lock)) {
    }
    // An empty queue is not enough: a worker may still be inside a sync whose failure is not
    // recorded yet.
    drained.wait(lock, [this] { return paths.empty() && running == 0; });
    std::vector<Failure> result;
    // The swap empties the member, so a later call reports only new failures.
    result.swap(failures);
    return result;
}

void FileSyncQueue::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (syncNext(lock))
            continue;
        // Looked at only once the queue is empty, so destruction still syncs every queued path.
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
    const bool ok = item.sync(item.path);
    // Saved before locking again, which could overwrite errno; used only if the sync failed.
    const int reason = errno;
    lock.lock();
    --running;
    if (!ok)
        failures.push_back({item.path, reason, item.sync});
    if (paths.empty() && running == 0)
        drained.notify_all();
    return true;
}
