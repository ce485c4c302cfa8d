#include "fileops/FileCopyFunc.h"

#include "app/FileDescriptor.h"
#include "fileops/ScratchFile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (!in.isValid() || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;

    ScratchFile out(targetPath, 0666, scratchName);
    if (!out.isOpen())
        return false;
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!out.write(buffer.constData(), got))
            return false;
    }
    // The installed copy gets the download's permission bits, not the umask's.
    return out.setPermissions(status.st_mode & 0777) && out.commit();
}
