#include "filesystem/DiskSpace.h"

#include "filesystem/DiskFull.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <limits>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

struct Room
{
    dev_t device = 0;
    quint64 free = 0;
};

// What an unprivileged writer may still use on the file system of `path`.
std::optional<Room> roomAt(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    struct statvfs space;
    if (::stat(native.constData(), &status) != 0 || ::statvfs(native.constData(), &space) != 0)
        return std::nullopt;
    return Room{status.st_dev, quint64(space.f_bavail) * quint64(space.f_frsize)};
}

QString size(quint64 bytes)
{
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

QString translated(const char* text)
{
    return QCoreApplication::translate("DiskSpace", text);
}

} // namespace

quint64 DiskSpace::onDisk(quint64 size)
{
    if (size > std::numeric_limits<quint64>::max() - (BlockSize - 1))
        return std::numeric_limits<quint64>::max();
    return (size + BlockSize - 1) / BlockSize * BlockSize;
}

quint64 DiskSpace::added(quint64 a, quint64 b)
{
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max()
                                                       : a + b;
}

QString DiskSpace::shortage(const QString& sessionDir, quint64 downloadBytes,
                            const QString& installRoot, quint64 installBytes)
{
    const std::optional<Room> session = roomAt(sessionDir);
    const std::optional<Room> installation = roomAt(installRoot);
    if (!session || !installation)
        return QString();
    const quint64 installNeed = added(installBytes, JournalRoom);
    if (session->device == installation->device) {
        const quint64 need = added(downloadBytes, installNeed);
        if (need <= session->free)
            return QString();
        return translated("Not enough disk space for the update: its downloads and its "
                          "installation need %1 on %2, where %3 are free. Nothing was changed.")
            .arg(size(need), DiskFull::mountPoint(sessionDir), size(session->free));
    }
    if (downloadBytes > session->free)
        return translated("Not enough disk space for the downloads: they need %1 on %2, where "
                          "%3 are free. Nothing was changed.")
            .arg(size(downloadBytes), DiskFull::mountPoint(sessionDir), size(session->free));
    if (installNeed > installation->free)
        return translated("Not enough disk space for the installation: it needs %1 on %2 (the "
                          "files it replaces are kept until it is complete), where %3 are free. "
                          "Nothing was changed.")
            .arg(size(installNeed), DiskFull::mountPoint(installRoot), size(installation->free));
    return QString();
}
