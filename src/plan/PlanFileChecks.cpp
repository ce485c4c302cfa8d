#include "plan/PlanFileChecks.h"

#include "crypto/CheckSigFunc.h"
#include "tasks/WorkerThreads.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

bool PlanFileChecks::filePasses(const QString& path, const QString& md5)
{
    if (!QFileInfo::exists(path))
        return false;
    // The checker's reading texts are not wanted here: an unreadable file is
    // simply not current, so nothing is connected to it.
    CheckSigFunc check(path, md5);
    return check.run();
}

void PlanFileChecks::runOne(Check& check)
{
    if (check.deleteEntry) {
        check.exists = QFileInfo::exists(check.installedPath);
        return;
    }
    check.installedPasses = filePasses(check.installedPath, check.installedMd5);
    if (!check.installedPasses)
        check.fetchedPasses = filePasses(check.fetchedPath, check.fetchedMd5);
}

void PlanFileChecks::run(QList<Check>& checks, int threads,
                         const std::function<void(qsizetype)>& done)
{
    const qsizetype count = checks.size();
    // Detached once here: the threads touch only their own elements.
    Check* const items = checks.data();
    const int workers = int(std::min<qsizetype>(std::max(1, threads), count));
    if (workers <= 1) {
        for (qsizetype i = 0; i < count; ++i) {
            runOne(items[i]);
            done(i);
        }
        return;
    }

    // Longest first; equal sizes keep list order.
    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [items](qsizetype a, qsizetype b) { return items[a].size > items[b].size; });

    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> ready(static_cast<size_t>(count), 0);
    auto work = [&] {
        for (size_t k = next++; k < order.size(); k = next++) {
            const qsizetype i = order[k];
            runOne(items[i]);
            const std::lock_guard<std::mutex> lock(mutex);
            ready[size_t(i)] = 1;
            finished.notify_one();
        }
    };
    // The results are handed back here, in list order, as they come.
    WorkerThreads pool;
    for (int w = 0; w < workers && pool.start(work); ++w) {
    }
    // Not one: the checks run here, one after another.
    if (pool.count() == 0)
        work();

    for (qsizetype i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return ready[size_t(i)] != 0; });
        }
        done(i);
    }
    pool.joinAll();
}
