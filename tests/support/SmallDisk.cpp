#include "SmallDisk.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

SmallDisk::SmallDisk(qint64 bytes)
{
    if (!dir.isValid()) {
        error = dir.errorString();
        return;
    }
#ifdef Q_OS_LINUX
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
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

SmallDisk::~SmallDisk()
{
#ifdef Q_OS_LINUX
    // Detached, so that a file a test left open cannot keep it mounted.
    if (mounted && ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH) != 0)
        qWarning("SmallDisk: cannot unmount %s: %s", qPrintable(dir.path()), std::strerror(errno));
#endif
}
