#include "tasks/WorkerThreads.h"

#include <system_error>

WorkerThreads::~WorkerThreads()
{
    joinAll();
}

bool WorkerThreads::start(const std::function<void()>& work)
{
    try {
        threads.emplace_back(work);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkerThreads::joinAll()
{
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

void WorkerThreads::run(int threads, const std::function<void()>& work)
{
    WorkerThreads pool;
    for (int t = 1; t < threads && pool.start(work); ++t) {
    }
    work();
    pool.joinAll();
}
