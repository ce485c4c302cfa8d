#include "fileops/FileCopyFunc.h"

#include "fileops/ScratchFile.h"
#include "filesystem/FileDescriptor.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets the kernel move the bytes from file to file (no copy through this
// process, and a clone where the file system can share blocks). False after
// a read or write error; `done` tells whether the copy is complete, and
// stays false when the kernel cannot copy between these two files at all,
// for the caller to copy through a buffer instead.
bool FileCopyFunc::copyInKernel(int in, int out, bool* done)
{
    *done = false;
#ifdef __linux__
    for (bool first = true;; first = false) {
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (moved > 0)
            continue;
        if (moved == 0) {
            *done = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        // Not supported here: nothing has been written yet.
        if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF))
            return true;
        return false;
    }
#else
    Q_UNUSED(in);
    Q_UNUSED(out);
    return true;
#endif
}

FileCopyFunc::FileCopyFunc(const QString& sourcePath, const QString& targetPath,
                           const QString& scratchName)
    : SlowFileOpFunc(sourcePath, targetPath, scratchName)
{}

bool FileCopyFunc::run()
{
    // O_NONBLOCK only keeps a FIFO in the source's place from stalling the
    // open; it is refused below, and regular files read the same either way.
    const FileDescriptor in(
        ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!in.isValid() || ::fstat(in.get(), &status) != 0)
        return fail(errno);
    if (!S_ISREG(status.st_mode))
        return false;

    ScratchFile out(targetPath, 0666, scratchName);
    if (!out.isOpen())
        return fail(out.errorNumber());
    bool copied = false;
    if (!copyInKernel(in.get(), out.descriptor(), &copied))
        return fail(errno);
    QByteArray buffer(copied ? 0 : bufferSize, Qt::Uninitialized);
    while (!copied) {
        const ssize_t got = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(errno);
        if (got == 0)
            copied = true;
        else if (!out.write(buffer.constData(), got))
            return fail(out.errorNumber());
    }
    // The installed copy gets the download's permission bits, not the umask's.
    const ScratchFile::Sync sync =
        scratchName.isEmpty() ? ScratchFile::SyncFirst : ScratchFile::SyncLater;
    return (out.setPermissions(status.st_mode & 0777) && out.commit(sync)) ||
           fail(out.errorNumber());
}
