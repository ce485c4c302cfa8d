#include "filesystem/LinkSafeFileOps.h"

#include "filesystem/FileDescriptor.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/RegularFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directories are only ever looked up in, never read.
const int DirFlags = FilePlatform::lookupDirectoryFlags();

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

} // namespace

LinkSafeFileOps::LinkSafeFileOps(const QString& root)
    : root(root.isEmpty() || root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
{}

// Opens the directory holding the entry `path` names and gives the entry's
// name in it. `trusted` is set when the entry is itself a directory taken
// as given (the installation root or its parent), which callers may follow.
int LinkSafeFileOps::locate(const QString& path, QByteArray& name, bool& trusted) const
{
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

bool LinkSafeFileOps::statEntry(const QString& path, struct stat& status) const
{
    QByteArray name;
    bool trusted = false;
    const FileDescriptor dir(locate(path, name, trusted));
    return dir.isValid() &&
           ::fstatat(dir.get(), name.constData(), &status, trusted ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// The regular file at `path`, opened for reading without following a link;
// -1 with errno set otherwise (EINVAL for anything but a regular file).
int LinkSafeFileOps::openRegularFile(const QString& path) const
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    if (!dir.isValid())
        return -1;
    return RegularFile::open(dir.get(), name.constData(), O_RDONLY);
}

namespace {

// Syncs the directory of `dirFd`, which may be a lookup-only descriptor
// that cannot be synced itself.
bool syncOpenDirectory(int dirFd)
{
    const FileDescriptor readable(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.isValid() && FilePlatform::syncAll(readable.get());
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
    // Two steps where a rename takes one: the new name reaches the disk
    // before the old one goes, or a power loss could keep the removal and
    // lose the link, and with it the file.
    if (!syncOpenDirectory(toDirFd)) {
        const int saved = errno;
        ::unlinkat(toDirFd, to, 0);
        errno = saved;
        return false;
    }
    if (::unlinkat(fromDirFd, from, 0) != 0) {
        const int saved = errno;
        ::unlinkat(toDirFd, to, 0);
        errno = saved;
        return false;
    }
    return true;
}

} // namespace

bool LinkSafeFileOps::exists(const QString& path) const
{
    struct stat status;
    return statEntry(path, status);
}

bool LinkSafeFileOps::isAbsent(const QString& path) const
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

bool LinkSafeFileOps::isDirectory(const QString& path) const
{
    struct stat status;
    return statEntry(path, status) && S_ISDIR(status.st_mode);
}

bool LinkSafeFileOps::inodeOf(const QString& path, quint64* inode) const
{
    struct stat status;
    if (!statEntry(path, status))
        return false;
    *inode = quint64(status.st_ino);
    return true;
}

bool LinkSafeFileOps::isSameFile(const QString& a, const QString& b) const
{
    struct stat first, second;
    return statEntry(a, first) && statEntry(b, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool LinkSafeFileOps::syncDirectoryOf(const QString& path) const
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && syncOpenDirectory(dir.get());
}

bool LinkSafeFileOps::syncFile(const QString& path) const
{
    const FileDescriptor file(openRegularFile(path));
    return file.isValid() && FilePlatform::syncAll(file.get());
}

int LinkSafeFileOps::openParent(const QString& path, QByteArray& name) const
{
    bool trusted = false;
    return locate(path, name, trusted);
}

bool LinkSafeFileOps::rename(const QString& from, const QString& to) const
{
    QByteArray fromName, toName;
    const FileDescriptor fromDir(openParent(from, fromName));
    if (!fromDir.isValid())
        return false;
    const FileDescriptor toDir(openParent(to, toName));
    return toDir.isValid() && renameAt(fromDir.get(), fromName, toDir.get(), toName);
}

bool LinkSafeFileOps::renameByLink(const QString& from, const QString& to) const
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
    if (FilePlatform::renameNoReplace(fromDirFd, from.constData(), toDirFd, to.constData()))
        return true;
    // Only where the platform or the file system has no exclusive rename:
    // every other answer is the rename's own.
    if (errno != ENOTSUP)
        return false;
    return linkThenUnlink(fromDirFd, from.constData(), toDirFd, to.constData());
}

bool LinkSafeFileOps::removeFile(const QString& path) const
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && ::unlinkat(dir.get(), name.constData(), 0) == 0;
}

bool LinkSafeFileOps::removeDir(const QString& path) const
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && ::unlinkat(dir.get(), name.constData(), AT_REMOVEDIR) == 0;
}

bool LinkSafeFileOps::makeDir(const QString& path) const
{
    QByteArray name;
    const FileDescriptor dir(openParent(path, name));
    return dir.isValid() && ::mkdirat(dir.get(), name.constData(), 0777) == 0;
}

bool LinkSafeFileOps::setPermissions(const QString& path, mode_t mode) const
{
    const FileDescriptor file(openRegularFile(path));
    return file.isValid() && ::fchmod(file.get(), mode) == 0;
}

int LinkSafeFileOps::createExclusive(int dirFd, const QByteArray& name, mode_t mode)
{
    return ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
}

int LinkSafeFileOps::createExclusiveReadWrite(int dirFd, const QByteArray& name, mode_t mode)
{
    return ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
}

QString LinkSafeFileOps::freshName()
{
    return QStringLiteral(".update-") +
           QString::number(QRandomGenerator::global()->generate64(), 16)
               .rightJustified(16, QLatin1Char('0'));
}
