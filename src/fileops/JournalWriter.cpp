#include "fileops/JournalWriter.h"

#include <QMetaObject>

#include <utility>

JournalWriter::JournalWriter(std::function<void()> finished)
    : finished(std::move(finished))
{}

JournalWriter::~JournalWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.joinAll();
}

void JournalWriter::start(std::function<bool()> write)
{
    busy = true;
    if (!threadless && thread.count() == 0 && !thread.start([this] { run(); }))
        threadless = true;
    if (threadless) {
        result = write();
        ended = true;
    } else {
        std::lock_guard<std::mutex> lock(mutex);
        job = std::move(write);
        hasJob = true;
        ended = false;
    }
    changed.notify_all();
    if (threadless)
        QMetaObject::invokeMethod(&notifier, finished, Qt::QueuedConnection);
}

void JournalWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return hasJob || stopping; });
        if (!hasJob)
            return;
        std::function<bool()> write = std::move(job);
        hasJob = false;
        lock.unlock();
        const bool ok = write();
        lock.lock();
        result = ok;
        ended = true;
        changed.notify_all();
        QMetaObject::invokeMethod(&notifier, finished, Qt::QueuedConnection);
    }
}

bool JournalWriter::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return ended; });
    busy = false;
    ended = false;
    return result;
}

bool JournalWriter::take(bool* ok)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!busy || !ended)
        return false;
    busy = false;
    ended = false;
    *ok = result;
    return true;
}
