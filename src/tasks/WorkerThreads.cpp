/*
 * Starts the extra threads, works on the calling thread too, then joins them; with a count of 1 or
 * less the caller works alone.
 */
#include "tasks/WorkerThreads.h"

#include <system_error>
#include <thread>
#include <vector>

void WorkerThreads::run(int threads, const std::function<void()>& work)
{
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads > 1 ? threads - 1 : 0));
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : pool)
        t.join();
}
