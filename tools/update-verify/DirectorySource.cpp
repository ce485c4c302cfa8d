#include "DirectorySource.h"

#include "download/DownloadTaskSpecification.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/RegularFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 PieceSize = 64 * 1024;

QString systemReason(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace

DirectorySource::DirectorySource(const QString& root, int version)
    : MirrorSource(root)
    , root(root)
    , version(version)
    , versionDir(root + QLatin1Char('/') + QString::number(version))
{}

void DirectorySource::read(const QString& path, qint64 limit, Sink sink, Done done)
{
    QTimer::singleShot(0, this,
                       [this, path, limit, sink = std::move(sink), done = std::move(done)] {
                           done(readNow(path, limit, sink));
                       });
}

MirrorSource::Result DirectorySource::readNow(const QString& path, qint64 limit,
                                              const Sink& sink) const
{
    if (!QFileInfo(versionDir).isDir())
        return {Unreachable, QStringLiteral("no directory %1").arg(versionDir)};
    // The names have passed the updater's checks; this is the same rule
    // the transfers keep, in case one has not.
    if (!DownloadTaskSpecification::isValidRemotePath(path))
        return {Failed, QStringLiteral("not a name below the version's directory")};
    const QByteArray file = QFile::encodeName(versionDir + QLatin1Char('/') + path);
    const FileDescriptor fd(RegularFile::open(AT_FDCWD, file.constData(), O_RDONLY));
    if (!fd.isValid()) {
        const int reason = errno;
        if (reason == ENOENT)
            return {Missing, QStringLiteral("no such file")};
        if (reason == ELOOP || reason == EINVAL || reason == EISDIR)
            return {Failed, QStringLiteral("not a regular file (a link, a directory or a device); "
                                           "update-publish writes only regular files")};
        return {Failed, systemReason(reason)};
    }
    QByteArray piece(PieceSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // One byte past the bound tells a longer file from one that fits.
        const qint64 wanted = qMin(PieceSize, limit - total + 1);
        const ssize_t got = ::read(fd.get(), piece.data(), size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {Failed, systemReason(errno)};
        if (got == 0)
            return {Read, QString()};
        if (total + got > limit)
            return {Failed, QStringLiteral("more than the %1 bytes expected").arg(limit)};
        total += got;
        sink(piece.constData(), qint64(got));
    }
}
