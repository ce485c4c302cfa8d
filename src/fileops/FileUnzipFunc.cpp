#include "fileops/FileUnzipFunc.h"

#include "crypto/BackgroundMd5.h"
#include "crypto/Md5.h"
#include "fileops/FastGunzip.h"
#include "fileops/GzipStreamReader.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ScratchFile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// zlib's reader, for whatever the fast decoder leaves to it.
bool unzipWithZlib(int source, ScratchFile& out, int& reason)
{
    bool writeFailed = false;
    const auto write = [&](const char* data, std::size_t size) {
        writeFailed = !out.write(data, qint64(size));
        return !writeFailed;
    };
    const bool ok = GzipStreamReader::unpack(source, true, write, reason);
    if (writeFailed)
        reason = out.errorNumber();
    return ok;
}

// Packed files at least this large have their digest computed on a thread
// of its own; for smaller ones starting the thread costs more than it saves.
constexpr qint64 DigestThreadFrom = 1 << 20;

bool unpack(int source, ScratchFile& out, int& reason, QByteArray* digest)
{
    struct stat status;
    const bool large = ::fstat(source, &status) == 0 && status.st_size >= DigestThreadFrom;
    std::optional<BackgroundMd5> background;
    Md5 onThisThread;
    if (digest && large)
        background.emplace();
    const auto write = [&](const char* data, std::size_t size) {
        if (background)
            background->addData(data, size);
        else if (digest)
            onThisThread.addData(QByteArrayView(data, qsizetype(size)));
        return out.write(data, qint64(size));
    };
    switch (FastGunzip::unpack(source, write, &reason)) {
    case FastGunzip::Unpacked:
        if (digest)
            *digest = background ? background->result() : onThisThread.result();
        return true;
    case FastGunzip::ReadFailed:
        return false;
    case FastGunzip::WriteFailed:
        reason = out.errorNumber();
        return false;
    case FastGunzip::LeftToZlib:
        break;
    }
    // Whatever the fast decoder wrote goes; zlib starts over.
    if (!out.truncate()) {
        reason = out.errorNumber();
        return false;
    }
    return unzipWithZlib(source, out, reason);
}

} // namespace

FileUnzipFunc::FileUnzipFunc(const QString& sourcePath, const QString& targetPath,
                             const QString& scratchName, std::shared_ptr<QByteArray> digestOfOutput)
    : SlowFileOpFunc(sourcePath, targetPath, scratchName)
    , digestOfOutput(std::move(digestOfOutput))
{}

bool FileUnzipFunc::run()
{
    int errorNumber = 0;
    return unzipFile(files, targetPath, sourcePath, &errorNumber, scratchName,
                     digestOfOutput.get()) ||
           fail(errorNumber);
}

bool FileUnzipFunc::unzipFile(const LinkSafeFileOps& files, const QString& outPath,
                              const QString& gzPath, int* errorNumber, const QString& scratchName,
                              QByteArray* digest)
{
    if (digest)
        digest->clear();
    int ignored = 0;
    int& reason = errorNumber ? *errorNumber : ignored;
    const FileDescriptor source(
        RegularFile::open(AT_FDCWD, QFile::encodeName(gzPath).constData(), O_RDONLY));
    if (!source.isValid()) {
        reason = errno;
        return false;
    }

    ScratchFile out(files, outPath, 0666, scratchName);
    if (!out.isOpen()) {
        reason = out.errorNumber();
        return false;
    }
    bool ok = unpack(source.get(), out, reason, digest);
    // Without a commit the scratch file goes with `out`.
    // A scratch name chosen by the caller is in the journal, which syncs.
    if (ok &&
        !out.commit(scratchName.isEmpty() ? ScratchFile::SyncFirst : ScratchFile::SyncLater)) {
        reason = out.errorNumber();
        ok = false;
    }
    if (!ok && digest)
        digest->clear();
    return ok;
}
