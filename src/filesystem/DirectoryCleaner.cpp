#include "filesystem/DirectoryCleaner.h"

#include "filesystem/FileDescriptor.h"
#include "tasks/WorkerThreads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void emptyOpenDirectory(int dirFd);
void removeFiles(int dirFd, const QList<QByteArray>& names);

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
    // readdir() skip or repeat some. The kind the listing gives spares a
    // look at each plain file; it may be out of date by the removal, as a
    // look would be, and the removal follows no link either way.
    QList<QByteArray> files;
    QList<QByteArray> others;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || entry->d_type == DT_LNK)
            continue;
        (entry->d_type == DT_REG ? files : others).append(name);
    }
    ::closedir(listing);
    removeFiles(dirFd, files);
    for (const QByteArray& name : std::as_const(others))
        removeEntry(dirFd, name.constData());
}

// A removal mostly waits for the file system, and on a machine whose cores
// are all busy for its share of a core: many are shared out over a few
// threads.
void removeFiles(int dirFd, const QList<QByteArray>& names)
{
    constexpr qsizetype ManyFiles = 64;
    constexpr int Threads = 4;
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < names.size(); i = next++)
            ::unlinkat(dirFd, names.at(i).constData(), 0);
    };
    if (names.size() < ManyFiles)
        work();
    else
        WorkerThreads::run(Threads, work);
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
