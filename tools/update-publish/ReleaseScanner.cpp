#include "ReleaseScanner.h"

#include "PublishError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>

namespace {

// Strictly UTF-8, as the product ini and every name on the client's disk
// are: decoding must neither fail nor change the bytes.
bool validUtf8(const QByteArray& bytes, QString* text)
{
    // A byte order mark at the start is part of the name, not to be dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    *text = decoder(bytes);
    return !decoder.hasError() && text->toUtf8() == bytes;
}

struct DirCloser
{
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

ReleaseScanner::Identity ReleaseScanner::Identity::of(const struct stat& status)
{
    Identity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = qint64(status.st_size);
    identity.modified = status.st_mtim;
    return identity;
}

bool ReleaseScanner::Identity::unchanged(const Identity& other) const
{
    return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

// Only the pointer `output` is kept, so the Identity must outlive the scanner; null turns the
// check for the output directory off.
ReleaseScanner::ReleaseScanner(const QString& dir, const QString& what, const Identity* output)
    : dir(QFileInfo(dir).absoluteFilePath())
    , what(what)
    , output(output)
{}

QList<ReleaseScanner::File> ReleaseScanner::scan()
{
    const QByteArray root = QFile::encodeName(dir);
    struct stat status;
    // stat() follows links, so the release directory itself may be reached through one; only the
    // entries below it may not be links.
    if (::stat(root.constData(), &status) != 0)
        throw PublishError::system(QStringLiteral("read the %1 directory").arg(what), dir, errno);
    if (!S_ISDIR(status.st_mode))
        throw PublishError(QStringLiteral("the %1 directory %2 is not a directory").arg(what, dir));
    QList<File> files;
    scanDir(root, QString(), &files);
    // readdir() returns entries in no particular order; sorting makes the result the same for the
    // same tree.
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    return files;
}

void ReleaseScanner::scanDir(const QByteArray& dirPath, const QString& relative, QList<File>* files)
{
    const std::unique_ptr<DIR, DirCloser> handle(::opendir(dirPath.constData()));
    if (!handle)
        throw PublishError::system(QStringLiteral("read the directory"), QFile::decodeName(dirPath),
                                   errno);
    struct stat status;
    // Compares device and inode of the directory just opened, so another spelling of the path or a
    // link above it cannot hide the output directory. The root is checked too, as it passes
    // through here.
    if (output && ::fstat(::dirfd(handle.get()), &status) == 0 &&
        Identity::of(status).sameFile(*output))
        throw PublishError(QStringLiteral("the output directory lies inside the %1 directory "
                                          "(at %2); it would be published into itself. Choose "
                                          "an output directory outside the release.")
                               .arg(what, shownBytes(dirPath)));
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // It is reset on each pass because the calls further down may have set it.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0)
                throw PublishError::system(QStringLiteral("read the directory"),
                                           QFile::decodeName(dirPath), errno);
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = dirPath + '/' + name;
        QString text;
        // Tested before the type is known, so a directory with a bad name gives one problem and is
        // not entered.
        if (!validUtf8(name, &text)) {
            problems << QStringLiteral("the name of %1 is not valid UTF-8").arg(shownBytes(path));
            continue;
        }
        const QString entryRelative =
            relative.isEmpty() ? text : relative + QLatin1Char('/') + text;
        // Without AT_SYMLINK_NOFOLLOW a link would look like its target, and a link to a parent
        // directory would send the recursion round in circles.
        if (::fstatat(::dirfd(handle.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw PublishError::system(QStringLiteral("read"), shownBytes(path), errno);
        if (S_ISLNK(status.st_mode)) {
            problems << QStringLiteral("%1 is a symbolic link; a release holds plain files only")
                            .arg(shownBytes(path));
        } else if (S_ISDIR(status.st_mode)) {
            // The handle of this level stays open meanwhile, so the walk uses one descriptor per
            // level of depth.
            scanDir(path, entryRelative, files);
        } else if (!S_ISREG(status.st_mode)) {
            problems << QStringLiteral("%1 is not a regular file").arg(shownBytes(path));
        } else {
            *files << File{entryRelative, path, Identity::of(status)};
        }
    }
}

QString ReleaseScanner::shown(const QString& name)
{
    QString text;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f ||
            (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            text += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString ReleaseScanner::shownBytes(const QByteArray& name)
{
    QString text;
    // Byte by byte where the name is not UTF-8, so every bad byte shows.
    for (qsizetype i = 0; i < name.size();) {
        // The lead byte tells how long the sequence should be: 0xc3 gives 2, 0xe2 gives 3. A stray
        // continuation byte such as 0x80 keeps length 1 and is escaped.
        qsizetype length = 1;
        const uchar lead = uchar(name[i]);
        if (lead >= 0xc0)
            length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        QString piece;
        if (length > 1 && validUtf8(name.mid(i, length), &piece)) {
            text += piece;
            i += length;
        } else {
            if (lead < 0x20 || lead >= 0x7f)
                text += QStringLiteral("\\x%1").arg(uint(lead), 2, 16, QLatin1Char('0'));
            else
                text += QLatin1Char(char(lead));
            // Moves on by one byte, not by `length`, so what follows a bad lead byte gets its own
            // chance: 61 C3 62 becomes a\xc3b.
            ++i;
        }
    }
    // shown() adds the quotes and escapes control characters that were valid UTF-8, such as C2 9B,
    // which appears as \x9b.
    return shown(text);
}
