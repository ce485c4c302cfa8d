#include "filesystem/RegularFile.h"

#include "filesystem/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int RegularFile::open(int dirFd, const char* name, int flags, Owner owner, mode_t mode,
                      struct stat* status)
{
    return openChecked(dirFd, name, flags | O_NOFOLLOW, owner, mode, status);
}

int RegularFile::openThroughLinks(const char* path, int flags)
{
    return openChecked(AT_FDCWD, path, flags, AnyOwner, 0600, nullptr);
}

int RegularFile::openChecked(int dirFd, const char* name, int flags, Owner owner, mode_t mode,
                             struct stat* status)
{
    const int fd = ::openat(dirFd, name, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat own;
    struct stat& seen = status ? *status : own;
    int reason = 0;
    if (::fstat(fd, &seen) != 0)
        reason = errno;
    else if (!S_ISREG(seen.st_mode))
        reason = S_ISDIR(seen.st_mode) ? EISDIR : EINVAL;
    else if (owner == OwnOnly && seen.st_uid != ::geteuid())
        reason = EPERM;
    if (reason == 0)
        return fd;
    ::close(fd);
    errno = reason;
    return -1;
}

std::optional<QByteArray> RegularFile::readOwn(const QString& path, qint64 maxBytes, bool stopAtNul)
{
    const FileDescriptor file(
        open(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY, OwnOnly));
    if (!file.isValid())
        return std::nullopt;
    QByteArray content;
    char chunk[65536];
    while (content.size() < maxBytes) {
        const size_t room = size_t(qMin<qint64>(qint64(sizeof chunk), maxBytes - content.size()));
        const ssize_t got = ::read(file.get(), chunk, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        const void* nul = stopAtNul ? std::memchr(chunk, '\0', size_t(got)) : nullptr;
        if (nul) {
            content.append(chunk, static_cast<const char*>(nul) - chunk);
            break;
        }
        content.append(chunk, qsizetype(got));
    }
    return content;
}
