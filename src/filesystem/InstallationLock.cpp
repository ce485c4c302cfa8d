#include "filesystem/InstallationLock.h"

#include "filesystem/FileDescriptor.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ReservedNames.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString InstallationLock::FileName = ReservedNames::lockFile();

namespace {

QMutex heldMutex;

// Cleaned root -> the descriptor holding its lock.
QHash<QString, int>& heldLocks()
{
    static QHash<QString, int> locks;
    return locks;
}

QString keyOf(const QString& root)
{
    return QDir::cleanPath(root);
}

// The lock file in `root`, opened without following a link, and only as a
// regular file: a FIFO in its place neither blocks the open nor is locked.
int openLockFile(const QString& root)
{
    const FileDescriptor dir(
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isValid())
        return -1;
    return RegularFile::open(dir.get(), QFile::encodeName(InstallationLock::FileName).constData(),
                             O_RDWR | O_CREAT);
}

} // namespace

InstallationLock::Result InstallationLock::acquire(const QString& root, int* errorNumber)
{
    const QMutexLocker locker(&heldMutex);
    if (heldLocks().contains(keyOf(root)))
        return Acquired;
    const int fd = openLockFile(root);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return Unavailable;
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int reason = errno;
        ::close(fd);
        if (errorNumber)
            *errorNumber = reason;
        return reason == EWOULDBLOCK ? HeldElsewhere : Unavailable;
    }
    heldLocks().insert(keyOf(root), fd);
    return Acquired;
}

bool InstallationLock::isHeld(const QString& root)
{
    const QMutexLocker locker(&heldMutex);
    return heldLocks().contains(keyOf(root));
}

void InstallationLock::release(const QString& root)
{
    const QMutexLocker locker(&heldMutex);
    const auto it = heldLocks().constFind(keyOf(root));
    if (it == heldLocks().cend())
        return;
    ::close(it.value());
    heldLocks().erase(it);
}
