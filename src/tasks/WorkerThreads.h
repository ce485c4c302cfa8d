#pragma once

#include <functional>

// A few threads for a burst of independent work that the caller waits for
// (the publisher's files): the work takes its items from a shared counter,
// so every thread runs the same function until nothing is left.
class WorkerThreads
{
public:
    // Runs `work` on the calling thread and on up to `threads` - 1 more, and
    // returns when every one of them has returned. Threads the system does
    // not grant are done without: the others take their share.
    static void run(int threads, const std::function<void()>& work);
};
