#include "plan/FileReplaceSpecification.h"

#include "app/Configuration.h"

namespace {

const HexDigest noDigest;
const QString noName;

} // namespace

const HexDigest& FileReplaceSpecification::unzipMd5() const
{
    return unzip ? unzip->md5 : noDigest;
}

quint64 FileReplaceSpecification::unzipSize() const
{
    return unzip ? unzip->size : 0;
}

const QString& FileReplaceSpecification::unzipFileName() const
{
    return unzip ? unzip->fileName : noName;
}

void FileReplaceSpecification::setUnzip(const HexDigest& md5, quint64 size, const QString& fileName)
{
    unzip = std::make_shared<const Unzip>(Unzip{md5, size, fileName});
}

void FileReplaceSpecification::setUnzipMd5(const HexDigest& md5)
{
    setUnzip(md5, unzipSize(), unzipFileName());
}

bool FileReplaceSpecification::hasUnzip() const
{
    return !unzipFileName().isEmpty();
}

void FileReplaceSpecification::useUnpacked()
{
    if (!hasUnzip())
        return;
    fileName = unzipFileName();
    unzip.reset();
}

QString FileReplaceSpecification::pureDestFilePath() const
{
    return hasUnzip() ? unzipFileName() : fileName;
}

QString FileReplaceSpecification::destFileName(const QString& prefix) const
{
    QString path = pureDestFilePath();
    if (!prefix.isEmpty()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString dirPart = slash < 0 ? QStringLiteral(".") : path.left(slash);
        const QString namePart = path.mid(slash + 1);
        // A bare name (or one in "./") gets the prefix without a "./" in
        // front, so the old copy sits next to the file under a plain name.
        if (dirPart == QLatin1String("."))
            path = prefix + namePart;
        else
            path = dirPart + QLatin1Char('/') + prefix + namePart;
    }
    // The "../" goes on last, so that the prefix lands on the file name.
    return placedBelowRoot(section, path);
}

QString FileReplaceSpecification::parentRootSection()
{
    return QStringLiteral("bin_macosx");
}

QString FileReplaceSpecification::placedBelowRoot(const QString& section, const QString& path)
{
    // Compared exactly: a section named differently in letter case is an
    // ordinary one.
    return section == parentRootSection() ? QStringLiteral("../") + path : path;
}

QString FileReplaceSpecification::oldDestFileName() const
{
    return destFileName(Configuration::getSpecialFileRenamePrefix());
}
