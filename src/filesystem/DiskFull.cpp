#include "filesystem/DiskFull.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace {

bool deviceOf(const QString& path, dev_t& device)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    device = status.st_dev;
    return true;
}

} // namespace

bool DiskFull::isReason(int errorNumber)
{
    return errorNumber == ENOSPC || errorNumber == EDQUOT;
}

QString DiskFull::mountPoint(const QString& path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing) && !QDir(existing).isRoot())
        existing = QFileInfo(existing).path();
    QString here = QFileInfo(existing).canonicalFilePath();
    if (!QFileInfo(here).isDir())
        here = QFileInfo(here).path();
    dev_t device = 0;
    if (here.isEmpty() || !deviceOf(here, device))
        return QStringLiteral("/");
    // Up to the last directory that still lies on the same file system.
    while (!QDir(here).isRoot()) {
        const QString parent = QFileInfo(here).path();
        dev_t parentDevice = 0;
        if (!deviceOf(parent, parentDevice) || parentDevice != device)
            break;
        here = parent;
    }
    return here;
}
