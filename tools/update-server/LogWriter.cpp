/*
 * Passes lines from callers to one background thread through a bounded queue guarded by one mutex.
 * write() queues a line and signals `wake`; run() takes lines out one at a time, writes each with
 * the mutex released, then signals `drained`, for which flush() waits.
 */
#include "LogWriter.h"

#include <cerrno>

#include <unistd.h>

LogWriter& LogWriter::instance()
{
    // Never destroyed: see the class comment.
    static LogWriter* writer = new LogWriter(STDERR_FILENO);
    return *writer;
}

LogWriter::LogWriter(int fd)
    : fd(fd)
{
    thread = std::thread([this] { run(); });
    thread.detach();
}

void LogWriter::write(const QByteArray& line)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (queue.size() >= size_t(MaxQueuedLines)) {
            ++dropped;
            return;
        }
        // Queued ahead of the new line, so the count appears where the gap is.
        if (dropped > 0) {
            queue.push_back("(" + QByteArray::number(dropped) +
                            " log lines dropped: stderr is not being read)\n");
            dropped = 0;
        }
        queue.push_back(line);
    }
    wake.notify_one();
}

bool LogWriter::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // An empty queue is not enough: run() takes a line out before writing it, and `writing` covers
    // that time.
    return drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return queue.empty() && !writing; });
}

void LogWriter::run()
{
    for (;;) {
        QByteArray line;
        {
            std::unique_lock<std::mutex> lock(mutex);
            writing = false;
            drained.notify_all();
            wake.wait(lock, [this] { return !queue.empty(); });
            line = std::move(queue.front());
            queue.pop_front();
            writing = true;
        }
        writeAll(line);
    }
}

void LogWriter::writeAll(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, data, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return; // nobody reads any more: the line is lost
        // write() may accept only part of the line, so the loop continues with the rest.
        data += done;
        left -= done;
    }
}
