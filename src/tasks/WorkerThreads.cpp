#include "tasks/WorkerThreads.h"

#include <QMetaObject>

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

void WorkerThreads::startThen(QObject* context, std::function<void()> work,
                              std::function<void()> done)
{
    joinAll();
    const bool started = start([context, work, done] {
        work();
        QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
    });
    if (!started) {
        work();
        done();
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
