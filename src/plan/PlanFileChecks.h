#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

// The file checks of a plan, one per entry of the product ini: whether an
// obsolete file exists, or whether the installed copy of a file has the
// expected digest and, if not, whether the copy an earlier session fetched
// has. The checks are independent of one another, so they run on several
// threads at once, the largest files first (one large file takes as long
// as many small ones, and should not be the last to start); their results
// are handed on in list order.
class PlanFileChecks
{
public:
    struct Check
    {
        // An obsolete file: only whether `installedPath` exists.
        bool deleteEntry = false;
        QString installedPath;
        QString installedMd5;
        QString fetchedPath;
        QString fetchedMd5;
        // What the ordering goes by: the expected size of the file.
        quint64 size = 0;
        // Made elsewhere: nothing is looked at, and every flag stays false.
        bool skip = false;
        // A file being hashed fails once this is set (CheckSigFunc::setStop).
        const std::atomic<bool>* stop = nullptr;

        bool exists = false;
        bool installedPasses = false;
        bool fetchedPasses = false;
    };

    // What a check found.
    struct Outcome
    {
        bool exists = false;
        bool installedPasses = false;
        bool fetchedPasses = false;
    };

    // Runs `sizes.size()` checks on at most `threads` threads (the caller's
    // counts as none: it waits): `make(i)` gives the i-th check, of the
    // expected size `sizes[i]`, on the thread that runs it, and may be
    // called on several threads at once; `done(i, outcome)` is called on
    // the caller's thread for each index in ascending order, as soon as
    // that check and all before it have their results. Only the checks
    // running exist at any moment, and an outcome waiting for the ones
    // before it is three flags.
    static void run(const QList<quint64>& sizes, int threads,
                    const std::function<Check(qsizetype)>& make,
                    const std::function<void(qsizetype, Outcome)>& done);
    // The same over checks made beforehand, their results written into them.
    static void run(QList<Check>& checks, int threads, const std::function<void(qsizetype)>& done);

    // One check, on the caller's thread.
    static void runOne(Check& check);
    // True when a file exists at `path` and has the digest `md5` or, for an
    // empty one, a valid signature beside it.
    static bool filePasses(const QString& path, const QString& md5,
                           const std::atomic<bool>* stop = nullptr);
};
