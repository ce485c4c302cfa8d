#include "PublishedFileWriter.h"

#include "PublishError.h"
#include "crypto/Md5.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/LinkSafeFileOps.h"
#include "filesystem/RegularFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr qsizetype ChunkSize = 256 * 1024;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// A release file opened for reading, which must stay as the scan found it
// until the last byte is read.
class PublishedFileWriter::Source
{
public:
    explicit Source(const ReleaseScanner::File& file)
        : file(file)
        , shownPath(ReleaseScanner::shownBytes(file.source))
    {
        // Not through a link that has taken the file's place since the scan,
        // nor anything but a regular file.
        struct stat status;
        fd = RegularFile::open(AT_FDCWD, file.source.constData(), O_RDONLY, RegularFile::AnyOwner,
                               0, &status);
        if (fd < 0 && (errno == EINVAL || errno == EISDIR))
            throw changed();
        if (fd < 0)
            throw PublishError::system(QStringLiteral("read"), shownPath, errno);
        opened = ReleaseScanner::Identity::of(status);
        if (!opened.unchanged(file.identity))
            throw changed();
    }
    ~Source() { ::close(fd); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Up to `room` bytes; 0 at the end.
    qsizetype read(char* buffer, qsizetype room)
    {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, size_t(room));
            if (got >= 0) {
                total += got;
                return got;
            }
            // A signal may interrupt the call before any data arrives; that is no error, and the
            // read is tried again.
            if (errno != EINTR)
                throw PublishError::system(QStringLiteral("read"), shownPath, errno);
        }
    }

    // After the last read: the bytes read are the file as it still is.
    void checkUnchanged() const
    {
        struct stat status;
        // The descriptor shows changes made to the opened file itself; comparing the byte count
        // with the size at opening also catches a read that ended early or ran on.
        if (::fstat(fd, &status) != 0 || !ReleaseScanner::Identity::of(status).unchanged(opened) ||
            total != opened.size)
            throw changed();
        // A file replaced by renaming another over it leaves the open descriptor as it was, so the
        // path must be looked at again too.
        if (::lstat(file.source.constData(), &status) != 0 ||
            !ReleaseScanner::Identity::of(status).unchanged(opened))
            throw changed();
    }

private:
    PublishError changed() const
    {
        return PublishError(QStringLiteral("%1 changed while it was being published (its size, "
                                           "modification time or identity differ); publish "
                                           "again once the release is complete")
                                .arg(shownPath));
    }

    ReleaseScanner::File file;
    QString shownPath;
    int fd = -1;
    ReleaseScanner::Identity opened;
    qint64 total = 0;
};

// A new file of the tree, hashed as it is written.
class PublishedFileWriter::Target
{
public:
    Target(const QString& path, const QString& shownPath)
        : shownPath(shownPath)
    {
        fd = LinkSafeFileOps::createExclusive(AT_FDCWD, encoded(path), FileMode);
        if (fd < 0)
            throw PublishError::system(QStringLiteral("write"), shownPath, errno);
        if (::fchmod(fd, FileMode) != 0)
            throw PublishError::system(QStringLiteral("set the mode of"), shownPath, errno);
    }
    ~Target()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    void write(const char* data, qsizetype size)
    {
        // The whole block is hashed before it is written. If the write fails, the exception keeps
        // finish() from being reached, so the early hash is not handed out.
        hash.addData(QByteArrayView(data, size));
        written += quint64(size);
        while (size > 0) {
            const ssize_t done = ::write(fd, data, size_t(size));
            if (done < 0 && errno == EINTR)
                continue;
            // A result of 0 sets no errno, so it is reported as ENOSPC, which PublishError words
            // as a full disk.
            if (done <= 0)
                throw PublishError::system(QStringLiteral("write"), shownPath,
                                           done < 0 ? errno : ENOSPC);
            // write() may take only part of the block; the loop goes on with the rest.
            data += done;
            size -= done;
        }
    }

    // Syncs and closes the file: some file systems report a failed write
    // only here. The tree is moved into place only once all of it is on the
    // disk, so that a power loss never leaves a signed product ini naming
    // files that lost their bytes.
    void finish(QString* md5, quint64* size)
    {
        if (!FilePlatform::syncData(fd))
            throw PublishError::system(QStringLiteral("write"), shownPath, errno);
        const int result = ::close(fd);
        fd = -1;
        if (result != 0)
            throw PublishError::system(QStringLiteral("write"), shownPath, errno);
        *md5 = QString::fromLatin1(hash.result().toHex());
        *size = written;
    }

private:
    QString shownPath;
    int fd = -1;
    Md5 hash;
    quint64 written = 0;
};

PublishedFileWriter::PublishedFileWriter(const QString& stagingDir, const QString& shownRoot,
                                         int level)
    : stagingDir(stagingDir)
    , shownRoot(shownRoot)
    , level(level)
{}

QString PublishedFileWriter::shown(const QString& relative) const
{
    return ReleaseScanner::shown(shownRoot + QLatin1Char('/') + relative);
}

void PublishedFileWriter::makeParentDirs(const QString& relative)
{
    qsizetype slash = relative.indexOf(QLatin1Char('/'));
    // Each slash ends one directory, outermost first: "a/b/c.txt" makes "a", then "a/b". A path
    // without a slash needs none.
    for (; slash >= 0; slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString dir = relative.left(slash);
        // The set is read and changed without a lock, so this method must not run on several
        // threads at once.
        if (madeDirs.contains(dir))
            continue;
        const QByteArray path = encoded(stagingDir + QLatin1Char('/') + dir);
        if (::mkdir(path.constData(), DirMode) != 0 && errno != EEXIST)
            throw PublishError::system(QStringLiteral("create the directory"), shown(dir), errno);
        // Created by this run in a directory only it writes to: no link can
        // stand here, and the mode must not depend on the umask.
        if (::chmod(path.constData(), DirMode) != 0)
            throw PublishError::system(QStringLiteral("set the mode of"), shown(dir), errno);
        madeDirs.insert(dir);
    }
}

PublishedFileWriter::Digest PublishedFileWriter::copy(const ReleaseScanner::File& file,
                                                      const QString& relative)
{
    Source source(file);
    Target target(stagingDir + QLatin1Char('/') + relative, shown(relative));
    QByteArray buffer(ChunkSize, Qt::Uninitialized);
    while (const qsizetype got = source.read(buffer.data(), buffer.size()))
        target.write(buffer.constData(), got);
    // Must come after the read that returned 0, since it compares the total read with the file's
    // size.
    source.checkUnchanged();
    Digest digest;
    target.finish(&digest.md5, &digest.size);
    return digest;
}

PublishedFileWriter::Digest PublishedFileWriter::pack(const ReleaseScanner::File& file,
                                                      const QString& relative)
{
    Source source(file);
    Target target(stagingDir + QLatin1Char('/') + relative, shown(relative));

    // A gzip stream (window bits 15 + 16) with an empty header: the same
    // release gives the same bytes.
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PublishError(QStringLiteral("cannot start packing %1").arg(shown(relative)));
    // Frees zlib's state on every way out, including the exceptions below. It is declared only
    // after deflateInit2() has succeeded.
    struct StreamEnd
    {
        z_stream* stream;
        ~StreamEnd() { deflateEnd(stream); }
    } streamEnd{&stream};

    Md5 unpacked;
    quint64 unpackedSize = 0;
    QByteArray in(ChunkSize, Qt::Uninitialized);
    QByteArray out(ChunkSize, Qt::Uninitialized);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const qsizetype got = source.read(in.data(), in.size());
        unpacked.addData(QByteArrayView(in.constData(), got));
        unpackedSize += quint64(got);
        // Only a read of 0 bytes asks for the end of the stream, so an empty file still passes
        // through deflate() once and becomes a valid gzip stream.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(got);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            // Z_BUF_ERROR is let through: it only means that no progress was possible, as when the
            // previous call filled the buffer exactly and nothing was left.
            if (deflate(&stream, flush) == Z_STREAM_ERROR)
                throw PublishError(QStringLiteral("cannot pack %1").arg(shown(relative)));
            // The bytes produced are the buffer size less the room left: 262144 - 262000 = 144. A
            // buffer with no room left may mean that more output is waiting, so deflate() is
            // called again before the next read.
            target.write(out.constData(), out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    source.checkUnchanged();
    Digest digest;
    target.finish(&digest.md5, &digest.size);
    // The target's digest covers the gzip bytes; this one covers the release file's own content.
    digest.unpackedMd5 = QString::fromLatin1(unpacked.result().toHex());
    digest.unpackedSize = unpackedSize;
    return digest;
}

void PublishedFileWriter::writeSmallFile(const QString& relative, const QByteArray& data)
{
    makeParentDirs(relative);
    writeBytes(relative, data);
}

void PublishedFileWriter::writeBytes(const QString& relative, const QByteArray& data)
{
    Target target(stagingDir + QLatin1Char('/') + relative, shown(relative));
    target.write(data.constData(), data.size());
    QString md5;
    quint64 size = 0;
    target.finish(&md5, &size);
}

void PublishedFileWriter::publishMode(const QString& relative)
{
    if (::chmod(encoded(stagingDir + QLatin1Char('/') + relative).constData(), FileMode) != 0)
        throw PublishError::system(QStringLiteral("set the mode of"), shown(relative), errno);
}

void PublishedFileWriter::syncFile(const QString& relative)
{
    const FileDescriptor file(RegularFile::open(
        AT_FDCWD, encoded(stagingDir + QLatin1Char('/') + relative).constData(), O_RDONLY));
    if (!file.isValid() || !FilePlatform::syncAll(file.get()))
        throw PublishError::system(QStringLiteral("write"), shown(relative), errno);
}

void PublishedFileWriter::syncDirectories()
{
    // Every entry of the tree, the directories' own included, is on the
    // disk before the tree gets its name.
    QStringList dirs(madeDirs.cbegin(), madeDirs.cend());
    dirs << QString();
    for (const QString& dir : std::as_const(dirs)) {
        const QString path = dir.isEmpty() ? stagingDir : stagingDir + QLatin1Char('/') + dir;
        if (!FilePlatform::syncDirectory(encoded(path).constData()))
            throw PublishError::system(QStringLiteral("write"),
                                       dir.isEmpty() ? shownRoot : shown(dir), errno);
    }
}
