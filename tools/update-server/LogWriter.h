#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Writes log lines to a file descriptor (stderr) from a thread of its own,
// so that a reader that stalls, or is gone, never holds up the caller: the
// caller only queues. When the queue is full, lines are dropped and counted,
// and the count is written once there is room again. Write errors (a closed
// pipe) drop the line.
//
// The writer lives as long as the process: its thread may be stuck in a
// write that never returns, so it is never joined or destroyed.
class LogWriter
{
public:
    static LogWriter& instance();

    // Never blocks for longer than it takes to queue the line.
    void write(const QByteArray& line);
    // Waits up to `timeoutMs` for the queue to be written; false if it was
    // not. For the last lines before the process ends.
    bool flush(int timeoutMs);

    static constexpr int MaxQueuedLines = 1000;

private:
    explicit LogWriter(int fd);
    void run();
    void writeAll(const QByteArray& bytes);

    int fd;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<QByteArray> queue;
    bool writing = false;
    qint64 dropped = 0;
    std::thread thread;
};
