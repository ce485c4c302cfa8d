#pragma once

#include <QString>

// One update run per installation, whichever program runs it: a lock held
// on an open file in the installation root (FileName), so that the
// installation's own file system holds it and the system drops it when the
// process ends in any way, a kill or a crash included. The file stays in
// place between runs; only the lock on it counts, never its existence.
//
// Taken once and held by the process until it ends (or release() in tests);
// taking it again in the same process succeeds at once. The descriptor is
// closed on exec, so a client the updater starts never inherits it.
class InstallationLock
{
public:
    enum Result {
        Acquired,
        // Another process holds it: another update of this installation is
        // running.
        HeldElsewhere,
        // The lock file could not be opened or locked; errorNumber says why.
        Unavailable
    };

    static const QString FileName;

    InstallationLock() = delete;

    // Takes the lock of the installation at `root` without waiting.
    static Result acquire(const QString& root, int* errorNumber = nullptr);
    // Whether this process holds the lock of `root`.
    static bool isHeld(const QString& root);
    // Gives the lock of `root` back, for tests that play two processes.
    static void release(const QString& root);
};
