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

bool PlanFileChecks::filePasses(const QString& path, const QString& md5,
                                const std::atomic<bool>* stop)
{
    if (!QFileInfo::exists(path))
        return false;
    // The checker's reading texts are not wanted here: an unreadable file is
    // simply not current, so nothing is connected to it.
    CheckSigFunc check(path, md5);
    check.setStop(stop);
    return check.run();
}

void PlanFileChecks::runOne(Check& check)
{
    if (check.skip)
        return;
    if (check.deleteEntry) {
        check.exists = QFileInfo::exists(check.installedPath);
        return;
    }
    check.installedPasses = filePasses(check.installedPath, check.installedMd5, check.stop);
    if (!check.installedPasses)
        check.fetchedPasses = filePasses(check.fetchedPath, check.fetchedMd5, check.stop);
}

void PlanFileChecks::run(QList<Check>& checks, int threads,
                         const std::function<void(qsizetype)>& done)
{
    QList<quint64> sizes;
    sizes.reserve(checks.size());
    for (const Check& check : std::as_const(checks))
        sizes.append(check.size);
    const Check* const items = checks.constData();
    run(
        sizes, threads, [items](qsizetype i) { return items[i]; },
        [&](qsizetype i, Outcome outcome) {
            Check& check = checks[i];
            check.exists = outcome.exists;
            check.installedPasses = outcome.installedPasses;
            check.fetchedPasses = outcome.fetchedPasses;
            done(i);
        });
}

void PlanFileChecks::run(const QList<quint64>& sizes, int threads,
                         const std::function<Check(qsizetype)>& make,
                         const std::function<void(qsizetype, Outcome)>& done)
{
    const qsizetype count = sizes.size();
    const auto check = [&make](qsizetype i) {
        Check one = make(i);
        runOne(one);
        return Outcome{one.exists, one.installedPasses, one.fetchedPasses};
    };
    const int workers = int(std::min<qsizetype>(std::max(1, threads), count));
    if (workers <= 1) {
        for (qsizetype i = 0; i < count; ++i)
            done(i, check(i));
        return;
    }

    // Longest first; equal sizes keep list order.
    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&sizes](qsizetype a, qsizetype b) { return sizes[a] > sizes[b]; });

    // Per check: 0 while it runs, else 1 plus its three flags.
    enum : char { Ready = 1, Exists = 2, InstalledPasses = 4, FetchedPasses = 8 };
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> results(static_cast<size_t>(count), 0);
    auto work = [&] {
        for (size_t k = next++; k < order.size(); k = next++) {
            const qsizetype i = order[k];
            const Outcome outcome = check(i);
            const char flags = char(Ready | (outcome.exists ? Exists : 0) |
                                    (outcome.installedPasses ? InstalledPasses : 0) |
                                    (outcome.fetchedPasses ? FetchedPasses : 0));
            const std::lock_guard<std::mutex> lock(mutex);
            results[size_t(i)] = flags;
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
        char flags = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return results[size_t(i)] != 0; });
            flags = results[size_t(i)];
        }
        done(i, Outcome{(flags & Exists) != 0, (flags & InstalledPasses) != 0,
                        (flags & FetchedPasses) != 0});
    }
    pool.joinAll();
}
