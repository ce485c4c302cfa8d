#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Builds the mirror tree of one client release: V/<type>.ini (the product
// ini), V/<type>.ini.sig and V/<section>/<path> for every file, with ".gz"
// for the files it packs. Files are streamed, so memory does not grow with
// their size. The tree is written beside its final place and moved there
// only when complete, so a mirror never serves half a release.
//
// Every failure throws PublishError with a message for the vendor.
class ReleasePublisher
{
public:
    struct SectionDir
    {
        QString name;
        QString dir;
    };

    struct Options
    {
        int version = -1;
        QString updateType = QStringLiteral("client_macosx");
        QString privateKeyFile;
        QString outputDir;
        QList<SectionDir> sections;
        // Wildcards matched against a file's name; matching files are packed.
        QStringList packPatterns;
        // Paths below the installation root to remove, as given.
        QStringList deletePaths;
        // Earlier releases per section: their files that the new one lacks
        // are removed from installations.
        QList<SectionDir> previous;
        bool replace = false;
    };

    explicit ReleasePublisher(Options options);

    void publish();

    QString versionDir() const;
    int fileCount() const { return int(entries.size()); }
    int packedCount() const;
    int deleteCount() const { return int(deletes.size()); }

    // The installation-relative path of a file of a section: the files of
    // "bin_macosx" belong to the parent of the installation root.
    static QString installedPath(const QString& section, const QString& path);

private:
    struct Entry
    {
        QString section;
        QString path;   // below the section directory, "/"-separated
        QString source; // absolute path of the release file
        bool packed = false;
        QString key() const { return packed ? path + QStringLiteral(".gz") : path; }
        QString value;
    };

    void checkOptions() const;
    void collectEntries();
    QStringList filesBelow(const QString& dir, const QString& what) const;
    void collectDeletes();
    bool matchesPackPattern(const QString& path) const;
    void prepareOutput();
    void writeFiles(const QString& staging);
    void writeProductIni(const QString& iniPath) const;
    void checkProductIniReadsBack(const QString& iniPath) const;
    void signProductIni(const QString& iniPath) const;
    void moveIntoPlace(const QString& staging) const;

    Options options;
    QList<Entry> entries;
    QStringList deletes;
};
