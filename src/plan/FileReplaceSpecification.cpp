#include "plan/FileReplaceSpecification.h"

#include "app/Configuration.h"

bool FileReplaceSpecification::hasUnzip() const
{
    return !unzipFileName.isEmpty();
}

QString FileReplaceSpecification::pureDestFilePath() const
{
    return hasUnzip() ? unzipFileName : fileName;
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
