/*
 * Sets the immutable attribute of one path through the Linux inode flag ioctls, with change()
 * serving both the constructor and the destructor, which clears the attribute only if the
 * constructor set it.
 */
#include "ImmutableFlag.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

ImmutableFlag::ImmutableFlag(const QString& path)
    : path(path)
{
    set = change(true);
}

ImmutableFlag::~ImmutableFlag()
{
    if (set)
        change(false);
}

bool ImmutableFlag::change(bool on)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why =
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes just the one bit in the flags read above, so the entry's other attributes stay
        // as they were.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok)
        why = QStringLiteral("the immutable attribute cannot be set on %1 (%2)")
                  .arg(path, QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return ok;
}
