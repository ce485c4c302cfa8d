#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// How a release differs from the one before it as installations see it:
// files added, changed and removed by their path below the installation
// root, compared by the MD5 digest and size of their content (packed files
// by what they unpack to, as the updater compares them).
class ReleaseComparison
{
public:
    struct Content
    {
        QByteArray md5; // hexadecimal, lower case
        qint64 size = 0;
        bool operator==(const Content& other) const
        {
            return size == other.size && md5 == other.md5;
        }
    };
    // Installed path -> content.
    using Contents = QHash<QString, Content>;

    struct Change
    {
        QString path;
        qint64 size = 0;    // now, or before for a removed file
        qint64 oldSize = 0; // before, for a changed file
    };

    ReleaseComparison(const Contents& before, const Contents& after);

    QList<Change> getAdded() const { return added; }
    QList<Change> getChanged() const { return changed; }
    QList<Change> getRemoved() const { return removed; }
    int unchangedCount() const { return unchanged; }
    static qint64 bytesOf(const QList<Change>& changes);

    // A file as a published product ini lists it.
    struct PublishedFile
    {
        QString section;
        QString path; // below the section directory, as released
        QString key;  // the product ini's: the path, with ".gz" when packed
        bool packed = false;
        Content content; // of what installations get
    };

    // The newest version below `version` that `outputDir` holds a product
    // ini `updateType`.ini of; -1 when there is none.
    static int previousPublished(const QString& outputDir, const QString& updateType, int version);
    // The newest `count` such versions, newest first.
    static QList<int> publishedBelow(const QString& outputDir, const QString& updateType,
                                     int version, int count);
    // The files a published product ini lists; throws PublishError when it
    // cannot be read or holds entries the publisher never writes.
    static Contents readProductIni(const QString& iniPath);
    static QList<PublishedFile> readProductIniFiles(const QString& iniPath);
    // The files at `sources` (installed path -> file), hashed on several
    // threads; throws PublishError when one cannot be read.
    static Contents hash(const QList<QPair<QString, QByteArray>>& sources);

private:
    QList<Change> added;
    QList<Change> changed;
    QList<Change> removed;
    int unchanged = 0;
};
