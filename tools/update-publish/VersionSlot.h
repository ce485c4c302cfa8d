#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The place OUT/V of one version in the mirror tree, and how a new tree gets
// there. A publisher holds the version's lock file (OUT/.publishing-V.lock)
// for its whole run, so a second publisher of the same version fails at
// once. The tree is built in a staging directory OUT/.publishing-V-XXXXXX and
// moved into place by one rename: over a missing OUT/V without replacing
// anything that appeared meanwhile, or swapped with an existing one in a
// single exchange, so that OUT/V is never missing and never half-written,
// whenever the publisher is killed. Staging directories that killed runs
// left behind are removed by the next run that can take their lock. The
// rename is synced to disk, after the tree it moves (PublishedFileWriter),
// so that a power loss leaves OUT/V either as it was or complete.
class VersionSlot
{
public:
    VersionSlot(const QString& outputDir, int version);
    // Removes an unfinished staging directory and releases the lock.
    ~VersionSlot();
    VersionSlot(const VersionSlot&) = delete;
    VersionSlot& operator=(const VersionSlot&) = delete;

    // Creates OUT when missing, takes the lock and sweeps what killed runs
    // left. Throws PublishError when another publisher holds the lock.
    void open();
    // Throws when OUT/V holds something and `replace` is not given.
    void checkFree(bool replace) const;
    // What open() would do to OUT, one line each, found without changing
    // anything (for a dry run).
    QStringList plannedChanges() const;
    // A new, empty staging directory; its path.
    QString createStaging();
    // Moves the staging directory to OUT/V; the displaced tree is removed.
    void moveIntoPlace(bool replace);

    QString path() const; // OUT/V
    // What the sweep did, one line each, for the vendor.
    QStringList getNotes() const { return notes; }

    static QString lockName(int version);

private:
    // Gives the output directory read and search rights for everybody.
    void letWebServerIn() const;
    // The mode letWebServerIn() gives a directory of mode `mode`.
    static mode_t webServerMode(mode_t mode);
    class Lock;

    void sweep();
    void syncOutput() const;
    void removeTree(const QString& path, const QString& why);

    QString outputDir;
    int version;
    Lock* lock = nullptr;
    QString staging;
    QStringList notes;
};
