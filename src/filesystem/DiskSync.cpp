#include "filesystem/DiskSync.h"

#include "filesystem/FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool nothingToSync(int result)
{
    return result == 0 || errno == EINVAL || errno == EROFS;
}

#if defined(__APPLE__)
// F_FULLFSYNC is refused by file systems that cannot do it (network ones);
// a plain fsync() is then the most there is.
bool fullFlush(int fd)
{
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return true;
    return nothingToSync(::fsync(fd));
}
#endif

} // namespace

bool DiskSync::syncData(int fd)
{
#if defined(__APPLE__)
    return fullFlush(fd);
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return nothingToSync(::fdatasync(fd));
#else
    return nothingToSync(::fsync(fd));
#endif
}

bool DiskSync::syncAll(int fd)
{
#if defined(__APPLE__)
    return fullFlush(fd);
#else
    return nothingToSync(::fsync(fd));
#endif
}

bool DiskSync::syncDirectory(const char* path)
{
    const FileDescriptor dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.isValid() && syncAll(dir.get());
}
