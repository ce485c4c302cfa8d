#include "fileops/LinkSafeFileOps.h"

#include "app/Configuration.h"
#include "filesystem/DiskSync.h"
#include "filesystem/FileDescriptor.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directories are only ever looked up in, never read, so a path descriptor
// is enough where the system has one (it needs no read permission).
#ifdef O_PATH
constexpr int DirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The directory part and the last component of a path, as text.
void splitLast(const QString& path, QString& dir, QString& last)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    dir = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
    last = trimmed.mid(slash + 1);
    if (last.isEmpty())
        last = QStringLiteral(".");
}

// Opens the directory holding the entry `path` names and gives the entry's
// name in it. `trusted` is set when the entry is itself a directory taken
// as given (the installation root or its parent), which callers may follow.
int locate(const QString& path, QByteArray& name, bool& trusted)
{
    const QString root = Configuration::getAppRootPath();
    QString base;
    QStringList below;
    if (!root.isEmpty() && (path.startsWith(root) || path + QLatin1Char('/') == root)) {
        base = root;
        below = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        below.removeAll(QStringLiteral("."));
        if (!below.isEmpty() && below.first() == QLatin1String("..")) {
            base = root + QStringLiteral("..");
            below.removeFirst();
        }
    } else {
        QString last;
        splitLast(path, base, last);
        if (last != QLatin1String("."))
            below << last;
    }
    // Anything but the leading "../" could climb out of the installation.
    if (below.contains(QStringLiteral(".."))) {
        errno = EACCES;
        return -1;
    }

    if (below.isEmpty()) {
        trusted = true;
        QString dir, last;
        splitLast(base, dir, last);
        name = QFile::encodeName(last);
        return ::open(QFile::encodeName(dir).constData(), DirFlags);
    }

    trusted = false;
    int fd = ::open(QFile::encodeName(base).constData(), DirFlags);
    for (qsizetype i = 0; fd >= 0 && i + 1 < below.size(); ++i) {
        const int next =
            ::openat(fd, QFile::encodeName(below[i]).constData(), DirFlags | O_NOFOLLOW);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    name = QFile::encodeName(below.last());
    return fd;
}

bool statEntry(const QString& path, struct stat& status)
{
    QByteArray name;
    bool trusted = false;
    const FileDescriptor dir(locate(path, name, trusted));
    return dir.isValid() &&
           ::fstatat(dir.get(), name.constData(), &status, trusted ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// The regular file at `path`, opened for reading without following a link;
// -1 with errno set otherwise (EINVAL for anything but a regular file).
int openRegularFile(const QString& path)
{
    QByteArray name;
    const FileDescriptor dir(LinkSafeFileOps::openParent(path, name));
    if (!dir.isValid())
        return -1;
    // O_NONBLOCK: a FIFO put in the file's place must not stall the open.
    const int fd =
        ::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    const bool statted = ::fstat(fd, &status) == 0;
    if (!statted || !S_ISREG(status.st_mode)) {
        const int reason = statted ? EINVAL : errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

bool linkThenUnlink(int fromDirFd, const char* from, int toDirFd, const char* to)
{
    struct stat status;
    if (::fstatat(fromDirFd, from, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Without AT_SYMLINK_FOLLOW a link is linked as the link itself, and an
    // existing entry at `to` makes linkat fail: nothing is ever replaced.
    if (::linkat(fromDirFd, from, toDirFd, to, 0) != 0)
        return false;
    if (::unlinkat(fromDirFd, from, 0) != 0) {
        const int saved = errno;
        ::unlinkat(toDirFd, to, 0);
        errno = saved;
        return false;
    }
    return true;
}

} // namespace

bool LinkSafeFileOps::exists(const QString& path)
{
    struct stat status;
    return statEntry(path, status);
}

bool LinkSafeFileOps::isAbsent(const QString& path)
{
    QByteArray name;
    bool trusted = false;
    const FileDescriptor dir(locate(path, name, trusted));
    if (!dir.isValid())
        return false;
    struct stat status;
    return ::fstatat(dir.get(), name.constData(), &status, trusted ? 0 : AT_SYMLINK_NOFOLLOW) !=
               0 &&
           errno == ENOENT;
}

bool LinkSafeFileOps::isDirectory(const QString& path)
{
    struct stat status;
    return statEntry(path, status) && S_ISDIR(status.st_mode);
}

bool LinkSafeFileOps::inodeOf(const QString& path, quint64* inode)
{
    struct stat status;
    if (!statEntry(path, status))
        return false;
    *inode = quint64(status.st_ino);
    return true;
}

bool LinkSafeFileOps::isSameFile(const QString& a, const QString& b)
{
    struct stat first, second;
    return statEntry(a, first) && statEntry(b, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool LinkSafeFileOps::syncDirectoryOf(const QString& path)
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    if (!dir.isValid())
        return false;
    // A path descriptor cannot be synced; the directory is opened through it.
    const FileDescriptor readable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.isValid())
        return false;
    return DiskSync::syncAll(readable.get());
}

bool LinkSafeFileOps::syncFile(const QString& path)
{
    const FileDescriptor file(openRegularFile(path));
    return file.isValid() && DiskSync::syncAll(file.get());
}

int LinkSafeFileOps::openParent(const QString& path, QByteArray& name)
{
    bool trusted = false;
    return locate(path, name, trusted);
}

bool LinkSafeFileOps::rename(const QString& from, const QString& to)
{
    QByteArray fromName, toName;
    const FileDescriptor fromDir(openParent(from, fromName));
    if (!fromDir.isValid())
        return false;
    const FileDescriptor toDir(openParent(to, toName));
    return toDir.isValid() && renameAt(fromDir.get(), fromName, toDir.get(), toName);
}

bool LinkSafeFileOps::renameByLink(const QString& from, const QString& to)
{
    QByteArray fromName, toName;
    const FileDescriptor fromDir(openParent(from, fromName));
    if (!fromDir.isValid())
        return false;
    const FileDescriptor toDir(openParent(to, toName));
    return toDir.isValid() &&
           linkThenUnlink(fromDir.get(), fromName.constData(), toDir.get(), toName.constData());
}

bool LinkSafeFileOps::renameAt(int fromDirFd, const QByteArray& from, int toDirFd,
                               const QByteArray& to)
{
#if defined(RENAME_NOREPLACE)
    if (::renameat2(fromDirFd, from.constData(), toDirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system does not know the flag; ENOSYS: the kernel
    // has no renameat2. Every other answer is the rename's own.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return linkThenUnlink(fromDirFd, from.constData(), toDirFd, to.constData());
#elif defined(RENAME_EXCL)
    return ::renameatx_np(fromDirFd, from.constData(), toDirFd, to.constData(), RENAME_EXCL) == 0;
#else
    return linkThenUnlink(fromDirFd, from.constData(), toDirFd, to.constData());
#endif
}

bool LinkSafeFileOps::removeFile(const QString& path)
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && ::unlinkat(dir.get(), name.constData(), 0) == 0;
}

bool LinkSafeFileOps::removeDir(const QString& path)
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && ::unlinkat(dir.get(), name.constData(), AT_REMOVEDIR) == 0;
}

bool LinkSafeFileOps::makeDir(const QString& path)
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && ::mkdirat(dir.get(), name.constData(), 0777) == 0;
}

bool LinkSafeFileOps::setPermissions(const QString& path, mode_t mode)
{
    const FileDescriptor file(openRegularFile(path));
    return file.isValid() && ::fchmod(file.get(), mode) == 0;
}

int LinkSafeFileOps::createExclusive(int dirFd, const QByteArray& name, mode_t mode)
{
    return ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
}

QString LinkSafeFileOps::freshName()
{
    return QStringLiteral(".update-") +
           QString::number(QRandomGenerator::global()->generate64(), 16)
               .rightJustified(16, QLatin1Char('0'));
}
