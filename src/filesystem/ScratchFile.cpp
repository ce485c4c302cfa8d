#include "filesystem/ScratchFile.h"

#include "filesystem/FilePlatform.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ScratchFile::ScratchFile(const LinkSafeFileOps& files, const QString& targetPath, mode_t mode,
                         const QString& chosenName)
    : dir(files.openParent(targetPath, targetName))
{
    create(mode, chosenName);
}

ScratchFile::ScratchFile(const LinkSafeFileOps& files, const QString& targetPath, int source,
                         mode_t mode, const QString& chosenName)
    : dir(files.openParent(targetPath, targetName))
{
    const QByteArray name =
        QFile::encodeName(chosenName.isEmpty() ? LinkSafeFileOps::freshName() : chosenName);
    if (dir.isValid() && linkFrom(source, name))
        return;
    create(mode, chosenName);
}

bool ScratchFile::targetTaken() const
{
    struct stat status;
    return ::fstatat(dir.get(), targetName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void ScratchFile::create(mode_t mode, const QString& chosenName)
{
    if (!dir.isValid()) {
        lastError = errno;
        return;
    }
    if (targetTaken()) {
        lastError = EEXIST;
        return;
    }
    if (!chosenName.isEmpty()) {
        const QByteArray name = QFile::encodeName(chosenName);
        fd = LinkSafeFileOps::createExclusive(dir.get(), name, mode);
        if (fd >= 0)
            scratchName = name;
        else
            lastError = errno;
        return;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = QFile::encodeName(LinkSafeFileOps::freshName());
        fd = LinkSafeFileOps::createExclusive(dir.get(), name, mode);
        if (fd >= 0) {
            scratchName = name;
            return;
        }
        lastError = errno;
        if (errno != EEXIST)
            return;
    }
}

bool ScratchFile::mayLink(int source, struct stat* status)
{
    return ::fstat(source, status) == 0 && S_ISREG(status->st_mode) &&
           status->st_uid == ::geteuid() && status->st_nlink == 1;
}

bool ScratchFile::linkFrom(int source, const QByteArray& name)
{
    struct stat original;
    if (!mayLink(source, &original) || targetTaken() ||
        !FilePlatform::linkOpenFile(source, dir.get(), name.constData()))
        return false;
    // Held open for the permissions, the write-back and the sync; it must
    // be the file just linked, not one put in its place since.
    const int opened =
        ::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat status;
    if (opened >= 0 && ::fstat(opened, &status) == 0 && status.st_dev == original.st_dev &&
        status.st_ino == original.st_ino) {
        fd = opened;
        scratchName = name;
        linked = true;
        return true;
    }
    // Another file now under the name is not this one's to remove; an entry
    // that cannot even be opened goes.
    if (opened >= 0)
        ::close(opened);
    else
        ::unlinkat(dir.get(), name.constData(), 0);
    return false;
}

ScratchFile::~ScratchFile()
{
    discard();
}

bool ScratchFile::write(const char* data, qint64 size)
{
    if (linked) {
        lastError = EPERM;
        return false;
    }
    while (fd >= 0 && size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that stores nothing without saying why is as good as
            // a full disk.
            lastError = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return fd >= 0;
}

bool ScratchFile::setPermissions(mode_t mode)
{
    if (fd >= 0 && ::fchmod(fd, mode) == 0)
        return true;
    lastError = fd >= 0 ? errno : lastError;
    return false;
}

bool ScratchFile::truncate()
{
    if (linked) {
        lastError = EPERM;
        return false;
    }
    if (fd >= 0 && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
        return true;
    lastError = fd >= 0 ? errno : lastError;
    return false;
}

bool ScratchFile::commit(Sync sync)
{
    if (fd < 0)
        return false;
    // Without the sync, a power loss soon after the rename could leave the
    // name with a file whose contents never reached the disk.
    // A file synced later starts on its way to the disk now, while the
    // installation goes on, so that the later sync mostly finds it there.
    if (sync == SyncLater)
        FilePlatform::startWriteBack(fd);
    const bool synced = sync == SyncLater || FilePlatform::syncAll(fd);
    const int syncError = synced ? 0 : errno;
    const int closed = ::close(fd);
    fd = -1;
    if (!synced || closed != 0 ||
        !LinkSafeFileOps::renameAt(dir.get(), scratchName, dir.get(), targetName)) {
        lastError = syncError != 0 ? syncError : errno;
        ::unlinkat(dir.get(), scratchName.constData(), 0);
        scratchName.clear();
        return false;
    }
    scratchName.clear();
    return true;
}

void ScratchFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!scratchName.isEmpty() && dir.isValid())
        ::unlinkat(dir.get(), scratchName.constData(), 0);
    scratchName.clear();
}
