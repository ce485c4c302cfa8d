#pragma once

#include "tasks/WorkerThreads.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

// Runs the installation journal's writes, each with its sync, on a thread
// of its own, one at a time: the thread that asks for them (the event
// loop's) goes on while the disk works, and hears of each write's end
// through its event loop. Without a thread of its own (the system granted
// none) a write runs on the asking thread.
class JournalWriter
{
public:
    // `finished` is called on the thread that made the writer, through its
    // event loop, after each write; take() then gives the result.
    explicit JournalWriter(std::function<void()> finished);
    // Waits for the write under way.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // A write started and not yet taken.
    bool isBusy() const { return busy; }
    // Starts `write`, which says whether it succeeded; only when not busy.
    void start(std::function<bool()> write);
    // Waits for the write under way and takes its result.
    bool wait();
    // The result of the write that ended, once: false when there is none to
    // take (wait() took it already).
    bool take(bool* ok);

private:
    void run();

    const std::function<void()> finished;
    // Lives on the asking thread: the end of a write is posted to it.
    QObject notifier;
    std::mutex mutex;
    std::condition_variable changed;
    std::function<bool()> job;
    bool hasJob = false;
    bool ended = false;
    bool result = false;
    bool stopping = false;
    bool busy = false;
    bool threadless = false;
    // Last, so that its thread is joined before the rest goes.
    WorkerThreads thread;
};
