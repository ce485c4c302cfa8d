/*
 * Mounts a size-limited tmpfs, can resize it in place, and detaches it on destruction. Both
 * constructors settle the mount point first and then call mount(), which sets either `mounted` or
 * `error`. The other methods check `mounted`, so after a failed mount they report failure and
 * touch nothing.
 */
#include "SmallDisk.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

QByteArray sizeOption(qint64 bytes)
{
    return "size=" + QByteArray::number(bytes) + ",mode=0700";
}

} // namespace

SmallDisk::SmallDisk(qint64 bytes)
{
    if (!dir.isValid()) {
        error = dir.errorString();
        return;
    }
    mountPath = dir.path();
    mount(bytes);
}

SmallDisk::SmallDisk(qint64 bytes, const QString& at)
    : mountPath(at)
{
    mount(bytes);
}

void SmallDisk::mount(qint64 bytes)
{
#ifdef Q_OS_LINUX
    if (::mount("tmpfs", QFile::encodeName(mountPath).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                sizeOption(bytes).constData()) != 0) {
        error = QStringLiteral("cannot mount a small tmpfs: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted = true;
#else
    Q_UNUSED(bytes);
    error = QStringLiteral("mounting a small file system is only done on Linux");
#endif
}

// The body runs before the members are destroyed, so the mount is gone by the time `dir` removes
// its directory.
SmallDisk::~SmallDisk()
{
#ifdef Q_OS_LINUX
    // Detached, so that a file a test left open cannot keep it mounted.
    if (mounted && ::umount2(QFile::encodeName(mountPath).constData(), MNT_DETACH) != 0)
        qWarning("SmallDisk: cannot unmount %s: %s", qPrintable(mountPath), std::strerror(errno));
#endif
}

bool SmallDisk::resize(qint64 bytes)
{
#ifdef Q_OS_LINUX
    // MS_REMOUNT changes the existing mount; the flags are given again because a remount sets them
    // anew.
    return mounted &&
           ::mount("tmpfs", QFile::encodeName(mountPath).constData(), "tmpfs",
                   MS_REMOUNT | MS_NOSUID | MS_NODEV, sizeOption(bytes).constData()) == 0;
#else
    Q_UNUSED(bytes);
    return false;
#endif
}

qint64 SmallDisk::usedBytes() const
{
#ifdef Q_OS_LINUX
    struct statvfs status;
    if (!mounted || ::statvfs(QFile::encodeName(mountPath).constData(), &status) != 0)
        return -1;
    // 10 blocks of 4096 bytes with 7 free give 12288.
    return qint64(status.f_blocks - status.f_bfree) * qint64(status.f_frsize);
#else
    return -1;
#endif
}
