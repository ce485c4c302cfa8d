#include "filesystem/FilePlatform.h"

#include "filesystem/FileDescriptor.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#if defined(__APPLE__)
#define FILE_PLATFORM_APPLE 1
#elif defined(__linux__) && !defined(UPDATER_POSIX_FILES)
#define FILE_PLATFORM_LINUX 1
#endif

namespace {

bool nothingToSync(int result)
{
    return result == 0 || errno == EINVAL || errno == EROFS;
}

} // namespace

#if FILE_PLATFORM_LINUX

bool FilePlatform::syncData(int fd)
{
    return nothingToSync(::fdatasync(fd));
}

bool FilePlatform::syncAll(int fd)
{
    return nothingToSync(::fsync(fd));
}

void FilePlatform::startWriteBack(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool FilePlatform::renameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system does not know the flag; ENOSYS: the kernel
    // has no renameat2. Every other answer is the rename's own.
    if (errno == EINVAL || errno == ENOSYS)
        errno = ENOTSUP;
    return false;
}

bool FilePlatform::exchange(int aDir, const char* a, int bDir, const char* b)
{
    if (::renameat2(aDir, a, bDir, b, RENAME_EXCHANGE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        errno = ENOTSUP;
    return false;
}

ssize_t FilePlatform::copyInKernel(int in, int out, size_t size)
{
    const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
    if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF))
        errno = ENOTSUP;
    return moved;
}

bool FilePlatform::linkOpenFile(int fd, int dir, const char* name)
{
    // The descriptor's entry in /proc names the open file itself, so the
    // link cannot land on whatever has taken its path meanwhile.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Every answer but a taken name means "not here": another file system
    // (EXDEV), one without hard links (EPERM), no /proc (ENOENT), the file's
    // link limit (EMLINK).
    if (errno != EEXIST)
        errno = ENOTSUP;
    return false;
}

int FilePlatform::lookupDirectoryFlags()
{
    return O_PATH | O_DIRECTORY | O_CLOEXEC;
}

#else

#if FILE_PLATFORM_APPLE
namespace {

// F_FULLFSYNC is refused by file systems that cannot do it (network ones);
// a plain fsync() is then the most there is.
bool fullFlush(int fd)
{
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return true;
    return nothingToSync(::fsync(fd));
}

} // namespace

bool FilePlatform::syncData(int fd)
{
    return fullFlush(fd);
}

bool FilePlatform::syncAll(int fd)
{
    return fullFlush(fd);
}

void FilePlatform::startWriteBack(int) {}

bool FilePlatform::renameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameatx_np(fromDir, from, toDir, to, RENAME_EXCL) == 0)
        return true;
    if (errno == EINVAL)
        errno = ENOTSUP;
    return false;
}

bool FilePlatform::exchange(int aDir, const char* a, int bDir, const char* b)
{
    if (::renameatx_np(aDir, a, bDir, b, RENAME_SWAP) == 0)
        return true;
    if (errno == EINVAL)
        errno = ENOTSUP;
    return false;
}

#else

bool FilePlatform::syncData(int fd)
{
    return nothingToSync(::fsync(fd));
}

bool FilePlatform::syncAll(int fd)
{
    return nothingToSync(::fsync(fd));
}

void FilePlatform::startWriteBack(int) {}

bool FilePlatform::renameNoReplace(int, const char*, int, const char*)
{
    errno = ENOTSUP;
    return false;
}

bool FilePlatform::exchange(int, const char*, int, const char*)
{
    errno = ENOTSUP;
    return false;
}

#endif

ssize_t FilePlatform::copyInKernel(int, int, size_t)
{
    errno = ENOTSUP;
    return -1;
}

bool FilePlatform::linkOpenFile(int, int, const char*)
{
    errno = ENOTSUP;
    return false;
}

int FilePlatform::lookupDirectoryFlags()
{
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
}

#endif

bool FilePlatform::hasExclusiveRename()
{
#if FILE_PLATFORM_LINUX || FILE_PLATFORM_APPLE
    return true;
#else
    return false;
#endif
}

bool FilePlatform::hasExchange()
{
    return hasExclusiveRename();
}

bool FilePlatform::syncDirectory(const char* path)
{
    const FileDescriptor dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.isValid() && syncAll(dir.get());
}
