#pragma once

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/PlanFileChecks.h"
#include "tasks/WorkerThreads.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>

// The checks of a plan that the plan does not wait for: large installed
// files whose size is already the listed one. Hashing the largest of them
// alone can take as long as the rest of the plan (and on a busy machine
// longer), while such a file almost always turns out current; so these
// checks go on on threads of their own beside the downloads, and their
// results join the plan before anything is installed
// (PendingFilesTaskSpecification). A file one of them finds changed is
// fetched then.
//
// Shared between the plan that starts the checks and the stage that takes
// their results in: whichever lets go of it last stops the checks still
// running and waits for their threads.
class PendingFileChecks
{
public:
    // Files at least this large are left to be checked beside the
    // downloads; below it a file's check ends long before the plan's.
    static constexpr quint64 Threshold = quint64(16) << 20;

    struct Entry
    {
        PlanFileChecks::Check check;
        FileDownloadSpecification download;
        FileReplaceSpecification replace;
    };

    // Whether the plan may leave the file of `check` to be checked later:
    // large, and installed with the listed size (any other is a file to
    // fetch, which the plan should know at once).
    static bool mayWait(const PlanFileChecks::Check& check);

    explicit PendingFileChecks(QList<Entry> entries);
    ~PendingFileChecks();
    PendingFileChecks(const PendingFileChecks&) = delete;
    PendingFileChecks& operator=(const PendingFileChecks&) = delete;

    // Starts the checks, the largest first, on up to `threads` threads
    // (on the caller's one by one, when the system grants none).
    void start(int threads);
    // Runs `done` on `context`'s thread, through its event loop, once every
    // check has its outcome (at once, through the loop, when they all have
    // already). Only one wish is kept; forget() drops it.
    void whenFinished(QObject* context, std::function<void()> done);
    void forget();
    // The checks still to end their outcome fail at once.
    void stop();

    // The checks with their outcomes, valid once whenFinished()'s `done` ran.
    const QList<Entry>& entries() const { return list; }

    // What the plan has counted room for on the installation's disk: the
    // files found changed need room beside it.
    quint64 plannedInstallRoom = 0;

private:
    void checkEnded();

    QList<Entry> list;
    std::atomic<bool> stopping{false};
    std::atomic<qsizetype> next{0};
    std::mutex mutex;
    qsizetype unfinished = 0;
    QObject* context = nullptr;
    std::function<void()> done;
    // Last, so that its threads are joined before anything they use goes.
    WorkerThreads threads;
};
