/*
 * Passes pieces of a byte stream from the caller to one worker thread through a bounded queue. The
 * queue and the ending flag are shared under the mutex, and one condition variable signals both
 * new work and freed room. While the worker runs, only it touches md5; result() reads it after
 * stop() has joined.
 */
#include "crypto/BackgroundMd5.h"

#include <system_error>

BackgroundMd5::BackgroundMd5()
{
    try {
        thread = std::thread(&BackgroundMd5::work, this);
    } catch (const std::system_error&) {
        // Hashed on the caller's thread instead.
    }
}

BackgroundMd5::~BackgroundMd5()
{
    stop();
}

void BackgroundMd5::addData(const char* data, std::size_t size)
{
    if (!thread.joinable()) {
        md5.addData(QByteArrayView(data, qsizetype(size)));
        return;
    }
    QByteArray piece(data, qsizetype(size));
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return waiting.size() < MaxWaiting; });
    waiting.push_back(std::move(piece));
    changed.notify_all();
}

QByteArray BackgroundMd5::result()
{
    stop();
    return md5.result();
}

void BackgroundMd5::stop()
{
    if (!thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    thread.join();
}

void BackgroundMd5::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return ending || !waiting.empty(); });
        // Ending alone does not stop the loop: queued pieces are hashed first, so result() covers
        // them.
        if (waiting.empty())
            return;
        const QByteArray piece = std::move(waiting.front());
        waiting.pop_front();
        changed.notify_all();
        lock.unlock();
        md5.addData(piece);
        lock.lock();
    }
}
