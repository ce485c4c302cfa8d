#include "filesystem/DirectoryCleaner.h"

#include "filesystem/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void emptyOpenDirectory(int dirFd);

void removeEntry(int dirFd, const char* name)
{
    struct stat status;
    if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(status.st_mode))
        return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    {
        // O_NOFOLLOW makes the open fail if the directory was replaced by a
        // link since fstatat() looked at it.
        const FileDescriptor child(::openat(dirFd, name, DirectoryOpenFlags));
        if (!child.isValid())
            return;
        emptyOpenDirectory(child.get());
    }
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

void emptyOpenDirectory(int dirFd)
{
    // fdopendir() takes over the descriptor it is given; give it its own.
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    // Collect first: removing entries while reading the same stream may make
    // readdir() skip or repeat some.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    for (const QByteArray& name : std::as_const(names))
        removeEntry(dirFd, name.constData());
}

} // namespace

void DirectoryCleaner::emptyDirectory(const QString& dir)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
    const FileDescriptor fd(::open(path.constData(), DirectoryOpenFlags));
    if (fd.isValid())
        emptyOpenDirectory(fd.get());
}

bool DirectoryCleaner::removeDirectory(const QString& dir, bool* parentReached)
{
    const QFileInfo info(QDir::cleanPath(dir));
    const FileDescriptor parent(
        ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentReached)
        *parentReached = parent.isValid();
    if (!parent.isValid())
        return false;
    return ::unlinkat(parent.get(), QFile::encodeName(info.fileName()).constData(), AT_REMOVEDIR) ==
           0;
}
