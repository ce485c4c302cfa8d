#pragma once

// The one place that asks the system to put what was written on the disk
// itself. Every sync of the updater and the publisher goes through here, so
// that the platform's strongest request is used everywhere: on Mac OS X a
// plain fsync() only hands the data to the drive, whose cache a power loss
// empties, and only F_FULLFSYNC asks the drive to write it out.
//
// A descriptor the system cannot sync (EINVAL: a pipe or a file system
// without syncs; EROFS: nothing was written) counts as synced: there is
// nothing more to be done for it. Failures leave errno set.
class DiskSync
{
public:
    DiskSync() = delete;

    // The contents of a file and what is needed to read them back (its
    // size), not its times.
    static bool syncData(int fd);
    // Everything of the file or directory: for a directory, its entries.
    static bool syncAll(int fd);
    // syncAll() of the directory at `path` (followed as given).
    static bool syncDirectory(const char* path);
};
