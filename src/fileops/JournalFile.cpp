#include "fileops/JournalFile.h"

#include "fileops/JournalCodec.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/LinkSafeFileOps.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ReservedNames.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString JournalFile::FileName = ReservedNames::journalFile();

namespace {

constexpr qint64 MaxJournalBytes = JournalCodec::MaxJournalBytes;
// The room is reserved a block at a time.
constexpr qint64 ReserveChunk = 256 * 1024;

} // namespace

JournalFile::~JournalFile()
{
    close();
}

QString JournalFile::pathIn(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + FileName : dir + QLatin1Char('/') + FileName;
}

bool JournalFile::existsIn(const QString& dir)
{
    struct stat status;
    return ::lstat(QFile::encodeName(pathIn(dir)).constData(), &status) == 0;
}

std::optional<QByteArray> JournalFile::read(const QString& dir)
{
    return RegularFile::readOwn(pathIn(dir), MaxJournalBytes);
}

bool JournalFile::create(const QString& directory, const QByteArray& first)
{
    close();
    dir = directory;
    filePath = pathIn(dir);
    fd = LinkSafeFileOps::createExclusive(AT_FDCWD, QFile::encodeName(filePath), 0600);
    if (fd < 0)
        return false;
    end = 0;
    reserved = 0;
    // The journal's own name must be on disk before the first step is.
    if (!append(first) || !FilePlatform::syncDirectory(QFile::encodeName(dir).constData())) {
        remove();
        return false;
    }
    return true;
}

bool JournalFile::reopen(const QString& directory, qint64 soundEnd)
{
    close();
    dir = directory;
    filePath = pathIn(dir);
    struct stat status;
    fd = RegularFile::open(AT_FDCWD, QFile::encodeName(filePath).constData(), O_WRONLY,
                           RegularFile::OwnOnly, 0600, &status);
    if (fd < 0)
        return false;
    end = soundEnd;
    reserved = end;
    if (status.st_size > end) {
        const QByteArray zeros(int(qMin<qint64>(status.st_size, MaxJournalBytes) - end), '\0');
        if (!writeAt(zeros.constData(), zeros.size(), end) || !FilePlatform::syncData(fd)) {
            close();
            return false;
        }
        reserved = end + zeros.size();
    }
    return true;
}

bool JournalFile::writeAt(const char* data, qint64 size, qint64 offset) const
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

bool JournalFile::append(const QByteArray& record)
{
    if (!writeAndSyncAt(record, end))
        return false;
    appended(record.size());
    return true;
}

bool JournalFile::writeAndSyncAt(const QByteArray& record, qint64 offset) const
{
    // A journal longer than its reader takes would not be read back at
    // all: the step it records is refused instead.
    if (record.isEmpty() || offset + record.size() > MaxJournalBytes) {
        errno = EFBIG;
        return false;
    }
    return fd >= 0 && writeAt(record.constData(), record.size(), offset) &&
           FilePlatform::syncData(fd);
}

void JournalFile::appended(qint64 size)
{
    end += size;
    reserved = qMax(reserved, end);
}

bool JournalFile::reserve(qint64 size)
{
    if (size <= reserved)
        return true;
    if (fd < 0)
        return false;
    if (size > MaxJournalBytes) {
        errno = EFBIG;
        return false;
    }
    // Zeros written now are blocks the later records overwrite without
    // needing more room; a zero length also ends the journal when read.
    const qint64 target = qMin((size / ReserveChunk + 1) * ReserveChunk, MaxJournalBytes);
    const QByteArray zeros(int(target - reserved), '\0');
    if (!writeAt(zeros.constData(), zeros.size(), reserved))
        return false;
    reserved = target;
    return true;
}

void JournalFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool JournalFile::remove()
{
    close();
    return filePath.isEmpty() || removeIn(dir);
}

bool JournalFile::removeIn(const QString& dir)
{
    const bool removed =
        ::unlink(QFile::encodeName(pathIn(dir)).constData()) == 0 || errno == ENOENT;
    FilePlatform::syncDirectory(QFile::encodeName(dir).constData());
    return removed;
}
