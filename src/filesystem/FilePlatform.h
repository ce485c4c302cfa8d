#pragma once

#include <sys/types.h>

// The system calls that differ between the platforms the updater is built
// for, in one place: the syncs, the exclusive rename and the exchange of
// two entries, the copy between two files, and the flags of a directory
// opened only to look things up in it. Chosen at compile time:
//
//  - Linux: fdatasync() and fsync(), renameat2() with RENAME_NOREPLACE and
//    RENAME_EXCHANGE, copy_file_range(), O_PATH, linkat() of an open file;
//  - Mac OS X: fcntl(F_FULLFSYNC), which asks the drive to write out its
//    cache (a plain fsync() only hands the data to the drive), and
//    renameatx_np() with RENAME_EXCL and RENAME_SWAP;
//  - any other POSIX system, and Linux built with UPDATER_POSIX_FILES (so
//    that the path Mac OS X takes for what it lacks is tested here): fsync()
//    for both syncs, no exclusive rename or exchange of its own (callers
//    fall back to a link and an unlink, or refuse), a copy through a
//    buffer, no link of an open file, O_RDONLY directories.
//
// Failures leave errno set; ENOTSUP means the platform, or the file system
// at hand, cannot do it at all, and nothing was changed.
class FilePlatform
{
public:
    FilePlatform() = delete;

    // The contents of a file and what is needed to read them back (its
    // size). A descriptor the system cannot sync (a pipe, a file system
    // without syncs; EINVAL or EROFS) counts as synced.
    static bool syncData(int fd);
    // Everything of the file or directory: for a directory, its entries.
    static bool syncAll(int fd);
    // Starts writing the file's contents to the disk without waiting for
    // them, so that a sync later finds them written or under way; nothing
    // where the platform cannot. Never a sync: it promises nothing.
    static void startWriteBack(int fd);
    // syncAll() of the directory at `path` (followed as given).
    static bool syncDirectory(const char* path);

    // Renames `from` to `to` (each relative to its directory descriptor)
    // only if nothing has the name `to`, a dangling link included.
    static bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to);
    // Swaps the entries `a` and `b`, both of which must exist.
    static bool exchange(int aDir, const char* a, int bDir, const char* b);

    // Lets the kernel move bytes from `in` to `out` at their offsets, up to
    // `size`: the count moved (0 at the end of `in`), or -1 with errno set
    // (ENOTSUP before anything was moved when it cannot between these two
    // files, for the caller to copy through a buffer).
    static ssize_t copyInKernel(int in, int out, size_t size);
    // Gives the file open at `fd` a second name, `name` in `dir` (a hard
    // link of exactly that file, whatever has happened to its path since it
    // was opened); an existing entry at the name fails it. ENOTSUP where the
    // platform cannot link an open file (Linux needs /proc).
    static bool linkOpenFile(int fd, int dir, const char* name);

    // The open() flags for a directory that is only looked up in, never
    // read: it then needs no read permission where the system allows.
    static int lookupDirectoryFlags();

    // Whether renameNoReplace() and exchange() can work at all here (the
    // file system may still refuse them).
    static bool hasExclusiveRename();
    static bool hasExchange();
};
