/* Records what a process does to the files of one file system, for the
 * power-loss tests (see CrashModel): loaded with LD_PRELOAD, it stands in
 * for the C library's file functions, lets each one do its work, and then
 * appends what changed to a log, in the order the calls took effect.
 *
 *   FSREC_LOG=FILE   the log (created; it should not lie on the device)
 *   FSREC_DEV=N      the st_dev of the file system to record
 *
 * Every record names inodes by number, so that the log is independent of
 * paths and of the links on them: an entry made, removed or renamed is
 * (directory inode, name); data written is (inode, offset, bytes); a sync
 * is the inode synced. One lock orders the calls of all threads, and holds
 * while a call runs, so that the log's order is the order the file system
 * saw. Calls on anything but a regular file or a directory of the device
 * pass through untouched, without the lock, so that a write to a pipe from
 * a signal handler cannot wait for it.
 *
 * Record layout (native byte order): a 32-bit kind, then per kind:
 *   CREATE  dir ino, name, new ino, st_mode, symlink target (may be empty)
 *   TMPFILE new ino, st_mode
 *   LINK    dir ino, name, ino
 *   UNLINK  dir ino, name
 *   RENAME  from dir ino, from name, to dir ino, to name, flags
 *   WRITE   ino, offset, bytes
 *   SETSIZE ino, size
 *   CHMOD   ino, st_mode
 *   SYNC    ino
 *   SYNCALL
 * with inodes and offsets as 64-bit numbers, names and bytes as a 32-bit
 * length and the bytes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum {
    RecCreate = 1,
    RecTmpfile = 2,
    RecLink = 3,
    RecUnlink = 4,
    RecRename = 5,
    RecWrite = 6,
    RecSetSize = 7,
    RecChmod = 8,
    RecSync = 9,
    RecSyncAll = 10,
};

static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static int logFd = -2; /* -2: not set up yet */
static dev_t device;

/* ---- the log, written with system calls of its own ---- */

static void setUp(void)
{
    if (logFd != -2)
        return;
    /* A sanitizer runtime calls file functions while it starts, before the
     * environment can be read: until it can, nothing is recorded, and the
     * next call looks again. */
    const char* path = getenv("FSREC_LOG");
    const char* dev = getenv("FSREC_DEV");
    if (!path || !dev)
        return;
    device = (dev_t)strtoull(dev, NULL, 10);
    logFd =
        (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

static void put(const void* data, size_t size)
{
    const char* bytes = data;
    while (size > 0) {
        const long done = syscall(SYS_write, logFd, bytes, size);
        if (done <= 0)
            abort();
        bytes += done;
        size -= (size_t)done;
    }
}

static void putU32(uint32_t value)
{
    put(&value, sizeof value);
}

static void putU64(uint64_t value)
{
    put(&value, sizeof value);
}

static void putBytes(const void* data, size_t size)
{
    putU32((uint32_t)size);
    put(data, size);
}

static void putName(const char* name)
{
    putBytes(name, strlen(name));
}

/* ---- looking without changing anything ---- */

static int statAt(int dirFd, const char* path, struct stat* status, int flags)
{
    return (int)syscall(SYS_newfstatat, dirFd, path, status, flags);
}

static int statFd(int fd, struct stat* status)
{
    return (int)syscall(SYS_fstat, fd, status);
}

static int isRecorded(const struct stat* status)
{
    return status->st_dev == device &&
           (S_ISREG(status->st_mode) || S_ISDIR(status->st_mode) || S_ISLNK(status->st_mode));
}

/* Whether `fd` is a file or directory of the recorded device, and its
 * inode. */
static int recordedFd(int fd, struct stat* status)
{
    setUp();
    return logFd >= 0 && statFd(fd, status) == 0 && isRecorded(status);
}

/* The directory that holds the last component of `path` (relative to
 * `dirFd`) and that component, as the kernel resolves them. */
struct Entry
{
    uint64_t dir;
    char name[4096];
    int valid;
};

static struct Entry entryOf(int dirFd, const char* path)
{
    struct Entry entry;
    entry.valid = 0;
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof entry.name)
        return entry;
    char copy[4096];
    memcpy(copy, path, length + 1);
    while (length > 1 && copy[length - 1] == '/')
        copy[--length] = '\0';
    char* slash = strrchr(copy, '/');
    const char* parent = ".";
    const char* name = copy;
    if (slash) {
        *slash = '\0';
        parent = slash == copy ? "/" : copy;
        name = slash + 1;
    }
    struct stat status;
    if (statAt(dirFd, parent, &status, 0) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_dev != device)
        return entry;
    entry.dir = (uint64_t)status.st_ino;
    strcpy(entry.name, name);
    entry.valid = 1;
    return entry;
}

/* The C library's own function `name`, looked up once. */
static void* resolve(void** slot, const char* name)
{
    if (!*slot)
        *slot = dlsym(RTLD_NEXT, name);
    return *slot;
}

#define NEXT(name) static void* next_##name
#define FIND(name) ((__typeof__(&name))resolve(&next_##name, #name))

static void recordSize(int fd);

/* ---- entries ---- */

/* A new inode under `path`, as `status` shows it; a link's target given. */
static void recordNewEntry(int dirFd, const char* path, const struct stat* status,
                           const char* target)
{
    if (status->st_dev != device)
        return;
    const struct Entry entry = entryOf(dirFd, path);
    if (!entry.valid)
        return;
    putU32(RecCreate);
    putU64(entry.dir);
    putName(entry.name);
    putU64((uint64_t)status->st_ino);
    putU32((uint32_t)status->st_mode);
    putName(target);
}

/* The same for the entry `path` names now, as lstat sees it. */
static void recordNewPath(int dirFd, const char* path, const char* target)
{
    struct stat status;
    if (statAt(dirFd, path, &status, AT_SYMLINK_NOFOLLOW) == 0)
        recordNewEntry(dirFd, path, &status, target);
}

static void recordCreated(int dirFd, const char* path, int fd)
{
    struct stat status;
    if (statFd(fd, &status) == 0)
        recordNewEntry(dirFd, path, &status, "");
}

static int openCommon(int dirFd, const char* path, int flags, mode_t mode,
                      int (*call)(int, const char*, int, mode_t))
{
    setUp();
    if (logFd < 0 || !(flags & (O_CREAT | O_TRUNC | __O_TMPFILE)))
        return call(dirFd, path, flags, mode);
    pthread_mutex_lock(&lock);
    struct stat before;
    const int existed = statAt(dirFd, path, &before, AT_SYMLINK_NOFOLLOW) == 0;
    const int fd = call(dirFd, path, flags, mode);
    const int saved = errno;
    if (fd >= 0 && (flags & __O_TMPFILE) == __O_TMPFILE) {
        struct stat status;
        if (statFd(fd, &status) == 0 && status.st_dev == device) {
            putU32(RecTmpfile);
            putU64((uint64_t)status.st_ino);
            putU32((uint32_t)status.st_mode);
        }
    } else if (fd >= 0 && !existed && (flags & O_CREAT)) {
        recordCreated(dirFd, path, fd);
    } else if (fd >= 0 && existed && (flags & O_TRUNC) && S_ISREG(before.st_mode)) {
        struct stat status;
        if (statFd(fd, &status) == 0 && status.st_dev == device)
            recordSize(fd);
    }
    pthread_mutex_unlock(&lock);
    errno = saved;
    return fd;
}

NEXT(openat);

static int callOpenat(int dirFd, const char* path, int flags, mode_t mode)
{
    return FIND(openat)(dirFd, path, flags, mode);
}

static mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int openat(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openCommon(dirFd, path, flags, mode, callOpenat);
}

int openat64(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openCommon(dirFd, path, flags, mode, callOpenat);
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openCommon(AT_FDCWD, path, flags, mode, callOpenat);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openCommon(AT_FDCWD, path, flags, mode, callOpenat);
}

int __open_2(const char* path, int flags)
{
    return openCommon(AT_FDCWD, path, flags, 0, callOpenat);
}

int __open64_2(const char* path, int flags)
{
    return openCommon(AT_FDCWD, path, flags, 0, callOpenat);
}

int __openat_2(int dirFd, const char* path, int flags)
{
    return openCommon(dirFd, path, flags, 0, callOpenat);
}

int __openat64_2(int dirFd, const char* path, int flags)
{
    return openCommon(dirFd, path, flags, 0, callOpenat);
}

int creat(const char* path, mode_t mode)
{
    return openCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, callOpenat);
}

int creat64(const char* path, mode_t mode)
{
    return openCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, callOpenat);
}

NEXT(mkdirat);

int mkdirat(int dirFd, const char* path, mode_t mode)
{
    setUp();
    if (logFd < 0)
        return FIND(mkdirat)(dirFd, path, mode);
    pthread_mutex_lock(&lock);
    const int result = FIND(mkdirat)(dirFd, path, mode);
    const int saved = errno;
    if (result == 0)
        recordNewPath(dirFd, path, "");
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int mkdir(const char* path, mode_t mode)
{
    return mkdirat(AT_FDCWD, path, mode);
}

NEXT(symlinkat);

int symlinkat(const char* target, int dirFd, const char* path)
{
    setUp();
    if (logFd < 0)
        return FIND(symlinkat)(target, dirFd, path);
    pthread_mutex_lock(&lock);
    const int result = FIND(symlinkat)(target, dirFd, path);
    const int saved = errno;
    if (result == 0)
        recordNewPath(dirFd, path, target);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int symlink(const char* target, const char* path)
{
    return symlinkat(target, AT_FDCWD, path);
}

NEXT(linkat);

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    setUp();
    if (logFd < 0)
        return FIND(linkat)(fromDir, from, toDir, to, flags);
    pthread_mutex_lock(&lock);
    const int result = FIND(linkat)(fromDir, from, toDir, to, flags);
    const int saved = errno;
    struct stat status;
    if (result == 0 && statAt(toDir, to, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == device) {
        const struct Entry entry = entryOf(toDir, to);
        if (entry.valid) {
            putU32(RecLink);
            putU64(entry.dir);
            putName(entry.name);
            putU64((uint64_t)status.st_ino);
        }
    }
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int link(const char* from, const char* to)
{
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

NEXT(unlinkat);

int unlinkat(int dirFd, const char* path, int flags)
{
    setUp();
    if (logFd < 0)
        return FIND(unlinkat)(dirFd, path, flags);
    pthread_mutex_lock(&lock);
    const struct Entry entry = entryOf(dirFd, path);
    const int result = FIND(unlinkat)(dirFd, path, flags);
    const int saved = errno;
    if (result == 0 && entry.valid) {
        putU32(RecUnlink);
        putU64(entry.dir);
        putName(entry.name);
    }
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int unlink(const char* path)
{
    return unlinkat(AT_FDCWD, path, 0);
}

int rmdir(const char* path)
{
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

int remove(const char* path)
{
    struct stat status;
    if (statAt(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        return rmdir(path);
    return unlink(path);
}

NEXT(renameat2);

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    setUp();
    if (logFd < 0)
        return FIND(renameat2)(fromDir, from, toDir, to, flags);
    pthread_mutex_lock(&lock);
    const struct Entry source = entryOf(fromDir, from);
    const struct Entry target = entryOf(toDir, to);
    const int result = FIND(renameat2)(fromDir, from, toDir, to, flags);
    const int saved = errno;
    if (result == 0 && source.valid && target.valid) {
        putU32(RecRename);
        putU64(source.dir);
        putName(source.name);
        putU64(target.dir);
        putName(target.name);
        putU32(flags);
    }
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    return renameat2(fromDir, from, toDir, to, 0);
}

int rename(const char* from, const char* to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

/* The C library makes these names with calls of its own, which no
 * preloaded function sees. */
NEXT(mkdtemp);
NEXT(mkostemps);

char* mkdtemp(char* pattern)
{
    setUp();
    if (logFd < 0)
        return FIND(mkdtemp)(pattern);
    pthread_mutex_lock(&lock);
    char* made = FIND(mkdtemp)(pattern);
    const int saved = errno;
    if (made)
        recordNewPath(AT_FDCWD, made, "");
    pthread_mutex_unlock(&lock);
    errno = saved;
    return made;
}

int mkostemps(char* pattern, int suffixLength, int flags)
{
    setUp();
    if (logFd < 0)
        return FIND(mkostemps)(pattern, suffixLength, flags);
    pthread_mutex_lock(&lock);
    const int fd = FIND(mkostemps)(pattern, suffixLength, flags);
    const int saved = errno;
    if (fd >= 0)
        recordCreated(AT_FDCWD, pattern, fd);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return fd;
}

int mkostemp(char* pattern, int flags)
{
    return mkostemps(pattern, 0, flags);
}

int mkstemps(char* pattern, int suffixLength)
{
    return mkostemps(pattern, suffixLength, 0);
}

int mkstemp(char* pattern)
{
    return mkostemps(pattern, 0, 0);
}

/* ---- data ---- */

static void recordWrite(uint64_t inode, uint64_t offset, const void* data, size_t size)
{
    putU32(RecWrite);
    putU64(inode);
    putU64(offset);
    putBytes(data, size);
}

static void recordSize(int fd)
{
    struct stat status;
    if (statFd(fd, &status) != 0)
        return;
    putU32(RecSetSize);
    putU64((uint64_t)status.st_ino);
    putU64((uint64_t)status.st_size);
}

/* Where the next write() at the file offset lands. */
static off_t writePosition(int fd, const struct stat* status)
{
    const int flags = (int)syscall(SYS_fcntl, fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND))
        return status->st_size;
    return (off_t)syscall(SYS_lseek, fd, 0, SEEK_CUR);
}

NEXT(write);
NEXT(pwrite64);

ssize_t write(int fd, const void* data, size_t size)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(write)(fd, data, size);
    pthread_mutex_lock(&lock);
    const off_t at = writePosition(fd, &status);
    const ssize_t done = FIND(write)(fd, data, size);
    const int saved = errno;
    if (done > 0)
        recordWrite((uint64_t)status.st_ino, (uint64_t)at, data, (size_t)done);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return done;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(pwrite64)(fd, data, size, offset);
    pthread_mutex_lock(&lock);
    const ssize_t done = FIND(pwrite64)(fd, data, size, offset);
    const int saved = errno;
    if (done > 0)
        recordWrite((uint64_t)status.st_ino, (uint64_t)offset, data, (size_t)done);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return done;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return pwrite64(fd, data, size, offset);
}

/* Gathered writes, recorded as the bytes they put in the file. */
static ssize_t recordGathered(int fd, const struct iovec* pieces, int count, off_t at, ssize_t done,
                              const struct stat* status)
{
    size_t left = done > 0 ? (size_t)done : 0;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t part = pieces[i].iov_len < left ? pieces[i].iov_len : left;
        recordWrite((uint64_t)status->st_ino, (uint64_t)at, pieces[i].iov_base, part);
        at += (off_t)part;
        left -= part;
    }
    (void)fd;
    return done;
}

NEXT(writev);
NEXT(pwritev64);

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(writev)(fd, pieces, count);
    pthread_mutex_lock(&lock);
    const off_t at = writePosition(fd, &status);
    const ssize_t done = FIND(writev)(fd, pieces, count);
    const int saved = errno;
    recordGathered(fd, pieces, count, at, done, &status);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return done;
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off_t offset)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(pwritev64)(fd, pieces, count, offset);
    pthread_mutex_lock(&lock);
    const ssize_t done = FIND(pwritev64)(fd, pieces, count, offset);
    const int saved = errno;
    recordGathered(fd, pieces, count, offset, done, &status);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return done;
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset)
{
    return pwritev64(fd, pieces, count, offset);
}

/* Bytes the kernel moves itself: read again from where they came, `from`
 * at `fromAt`, since the file they went to may be open for writing only. */
static void recordCopied(int from, off_t fromAt, const struct stat* status, off_t at, ssize_t done)
{
    char buffer[16384];
    while (done > 0) {
        const size_t part = (size_t)done < sizeof buffer ? (size_t)done : sizeof buffer;
        const long got = syscall(SYS_pread64, from, buffer, part, fromAt);
        if (got <= 0)
            abort();
        recordWrite((uint64_t)status->st_ino, (uint64_t)at, buffer, (size_t)got);
        at += got;
        fromAt += got;
        done -= got;
    }
}

NEXT(copy_file_range);

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                        unsigned int flags)
{
    struct stat status;
    if (!recordedFd(out, &status) || !S_ISREG(status.st_mode))
        return FIND(copy_file_range)(in, inOffset, out, outOffset, size, flags);
    pthread_mutex_lock(&lock);
    const off_t at = outOffset ? *outOffset : writePosition(out, &status);
    const off_t fromAt = inOffset ? *inOffset : (off_t)syscall(SYS_lseek, in, 0, SEEK_CUR);
    const ssize_t done = FIND(copy_file_range)(in, inOffset, out, outOffset, size, flags);
    const int saved = errno;
    recordCopied(in, fromAt, &status, at, done);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return done;
}

NEXT(sendfile64);

ssize_t sendfile64(int out, int in, off_t* offset, size_t size)
{
    struct stat status;
    if (!recordedFd(out, &status) || !S_ISREG(status.st_mode))
        return FIND(sendfile64)(out, in, offset, size);
    pthread_mutex_lock(&lock);
    const off_t at = writePosition(out, &status);
    const off_t fromAt = offset ? *offset : (off_t)syscall(SYS_lseek, in, 0, SEEK_CUR);
    const ssize_t done = FIND(sendfile64)(out, in, offset, size);
    const int saved = errno;
    recordCopied(in, fromAt, &status, at, done);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return done;
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size)
{
    return sendfile64(out, in, offset, size);
}

NEXT(ftruncate64);

int ftruncate64(int fd, off_t size)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(ftruncate64)(fd, size);
    pthread_mutex_lock(&lock);
    const int result = FIND(ftruncate64)(fd, size);
    const int saved = errno;
    if (result == 0)
        recordSize(fd);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int ftruncate(int fd, off_t size)
{
    return ftruncate64(fd, size);
}

NEXT(fallocate64);

int fallocate64(int fd, int mode, off_t offset, off_t length)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(fallocate64)(fd, mode, offset, length);
    pthread_mutex_lock(&lock);
    const int result = FIND(fallocate64)(fd, mode, offset, length);
    const int saved = errno;
    if (result == 0)
        recordSize(fd);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    return fallocate64(fd, mode, offset, length);
}

NEXT(posix_fallocate64);

int posix_fallocate64(int fd, off_t offset, off_t length)
{
    struct stat status;
    if (!recordedFd(fd, &status) || !S_ISREG(status.st_mode))
        return FIND(posix_fallocate64)(fd, offset, length);
    pthread_mutex_lock(&lock);
    const int result = FIND(posix_fallocate64)(fd, offset, length);
    if (result == 0)
        recordSize(fd);
    pthread_mutex_unlock(&lock);
    return result;
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    return posix_fallocate64(fd, offset, length);
}

/* ---- modes ---- */

static void recordMode(const struct stat* status)
{
    putU32(RecChmod);
    putU64((uint64_t)status->st_ino);
    putU32((uint32_t)status->st_mode);
}

NEXT(fchmod);

int fchmod(int fd, mode_t mode)
{
    struct stat status;
    if (!recordedFd(fd, &status))
        return FIND(fchmod)(fd, mode);
    pthread_mutex_lock(&lock);
    const int result = FIND(fchmod)(fd, mode);
    const int saved = errno;
    if (result == 0 && statFd(fd, &status) == 0)
        recordMode(&status);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

NEXT(fchmodat);

int fchmodat(int dirFd, const char* path, mode_t mode, int flags)
{
    setUp();
    if (logFd < 0)
        return FIND(fchmodat)(dirFd, path, mode, flags);
    pthread_mutex_lock(&lock);
    const int result = FIND(fchmodat)(dirFd, path, mode, flags);
    const int saved = errno;
    struct stat status;
    if (result == 0 && statAt(dirFd, path, &status, flags & AT_SYMLINK_NOFOLLOW) == 0 &&
        isRecorded(&status))
        recordMode(&status);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int chmod(const char* path, mode_t mode)
{
    return fchmodat(AT_FDCWD, path, mode, 0);
}

/* ---- syncs ---- */

static int recordSync(int fd, int result)
{
    struct stat status;
    if (result == 0 && recordedFd(fd, &status)) {
        putU32(RecSync);
        putU64((uint64_t)status.st_ino);
    }
    return result;
}

NEXT(fsync);
NEXT(fdatasync);
NEXT(sync);
NEXT(syncfs);

int fsync(int fd)
{
    setUp();
    if (logFd < 0)
        return FIND(fsync)(fd);
    pthread_mutex_lock(&lock);
    const int result = recordSync(fd, FIND(fsync)(fd));
    const int saved = errno;
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

int fdatasync(int fd)
{
    setUp();
    if (logFd < 0)
        return FIND(fdatasync)(fd);
    pthread_mutex_lock(&lock);
    const int result = recordSync(fd, FIND(fdatasync)(fd));
    const int saved = errno;
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

void sync(void)
{
    setUp();
    pthread_mutex_lock(&lock);
    FIND(sync)();
    if (logFd >= 0)
        putU32(RecSyncAll);
    pthread_mutex_unlock(&lock);
}

int syncfs(int fd)
{
    setUp();
    if (logFd < 0)
        return FIND(syncfs)(fd);
    pthread_mutex_lock(&lock);
    const int result = FIND(syncfs)(fd);
    const int saved = errno;
    if (result == 0)
        putU32(RecSyncAll);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}
