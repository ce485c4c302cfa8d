#include "fileops/FileCopyFunc.h"

#include "filesystem/FileDescriptor.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ScratchFile.h"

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
    for (bool first = true;; first = false) {
        const ssize_t moved = FilePlatform::copyInKernel(in, out, size_t(1) << 30);
        if (moved > 0)
            continue;
        if (moved == 0) {
            *done = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        // Not here: nothing has been written yet.
        return first && errno == ENOTSUP;
    }
}

FileCopyFunc::FileCopyFunc(const QString& sourcePath, const QString& targetPath,
                           const QString& scratchName)
    : SlowFileOpFunc(sourcePath, targetPath, scratchName)
{}

bool FileCopyFunc::run()
{
    // The download only as a regular file: anything else in its place is
    // refused without a word, as a file that fails its check is.
    struct stat status;
    const FileDescriptor in(RegularFile::open(AT_FDCWD, QFile::encodeName(sourcePath).constData(),
                                              O_RDONLY, RegularFile::AnyOwner, 0, &status));
    if (!in.isValid())
        return errno == EINVAL || errno == EISDIR ? false : fail(errno);

    // Linked where it can be: the download's bytes are then installed
    // without a copy, and the session's name for them costs little to
    // remove.
    ScratchFile out(files, targetPath, in.get(), 0666, scratchName);
    if (!out.isOpen())
        return fail(out.errorNumber());
    bool copied = out.isLinked();
    if (!copied && !copyInKernel(in.get(), out.descriptor(), &copied))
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
