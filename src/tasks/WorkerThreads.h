#pragma once

#include <QObject>

#include <functional>
#include <thread>
#include <vector>

// The one way the updater starts threads of its own for bursts of work:
// threads that the system may refuse (the caller then does without them,
// and the threads there are take their share), joined before the owner
// goes. The publisher's files, the plan's file checks and the background
// syncs all run on them.
class WorkerThreads
{
public:
    WorkerThreads() = default;
    // Joins every thread started.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts one more thread running `work`; false when the system grants
    // none.
    bool start(const std::function<void()>& work);
    int count() const { return int(threads.size()); }
    // Waits for every thread started to return.
    void joinAll();

    // Waits for the threads started before, then runs `work` on one more
    // and `done` afterwards on `context`'s thread, through its event loop
    // (not at all once `context` is gone); both at once on the calling
    // thread when the system grants no thread. For work that waits for the
    // disk while the event loop goes on.
    void startThen(QObject* context, std::function<void()> work, std::function<void()> done);

    // Runs `work` on the calling thread and on up to `threads` - 1 more, and
    // returns when every one of them has returned.
    static void run(int threads, const std::function<void()>& work);

private:
    std::vector<std::thread> threads;
};
