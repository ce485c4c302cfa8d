#pragma once

#include "ReleaseNames.h"
#include "ReleasePatches.h"
#include "ReleaseScanner.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class SigningKey;

// Builds the mirror tree of one client release: V/<type>.ini (the product
// ini), V/<type>.ini.sig and V/<section>/<path> for every file, with ".gz"
// for the files it packs. Files are streamed, so memory does not grow with
// their size. The tree is built beside its final place and moved there in
// one step only when complete (VersionSlot), so a mirror never serves half
// a release.
//
// Everything that can be checked before the first byte is copied is: the
// options, the signing key, every name of the release against what the
// updater can fetch and install. Every failure throws PublishError with a
// message for the vendor (UsageError for a wrong command line).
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
        // Wildcards; matching files are packed. A pattern with a "/" is
        // matched against the path below the section directory, one without
        // against the file name alone.
        QStringList packPatterns;
        // zlib's level for packed files, 1 (fastest) to 9 (smallest).
        int level = DefaultLevel;
        // Paths below the installation root to remove, as given.
        QStringList deletePaths;
        // Earlier releases per section: their files that the new one lacks
        // are removed from installations.
        QList<SectionDir> previous;
        bool replace = false;
        // Binary patches from the last this many versions published in the
        // output directory; 0 makes none.
        int patches = DefaultPatches;
    };

    // A file of the release as it would be published.
    struct PlannedFile
    {
        QString section;
        QString path;          // below the section directory
        QString installedPath; // below the installation root
        QByteArray source;     // the file to publish
        qint64 size = 0;
        bool packed = false;
    };

    static constexpr int DefaultLevel = 6;
    static constexpr int DefaultPatches = 3;

    explicit ReleasePublisher(Options options);
    ~ReleasePublisher();

    // Everything that needs no writing: the options, the key (which signs a
    // probe), the names of the release and its removals. Throws as
    // publish() would.
    void prepare();
    // prepare(), then the tree is written and moved into place.
    void publish();

    const Options& getOptions() const { return options; }
    // After prepare(): the files and the removed paths, in release order.
    QList<PlannedFile> plannedFiles() const;
    QStringList removedPaths() const { return deletes; }

    QString versionDir() const;
    int fileCount() const { return int(entries.size()); }
    int packedCount() const;
    int deleteCount() const { return int(deletes.size()); }
    // After publish(): the patches listed, and the versions they are from.
    const QList<ReleasePatches::Made>& madePatches() const { return patches; }
    const QList<int>& patchedVersions() const { return patchVersions; }

    // The installation-relative path of a file of a section: the files of
    // "bin_macosx" belong to the parent of the installation root.
    static QString installedPath(const QString& section, const QString& path);

    // Lines for the vendor on stderr, as "update-publish: warning: ...".
    static void warn(const QString& text);
    // A file given an execute bit that the updater will not give it: a
    // vendor's own program would not start after an update.
    static void warnOfLostExecuteBit(const QString& section, const ReleaseScanner::File& file);

private:
    struct Entry
    {
        QString section;
        ReleaseScanner::File file; // its path is below the section directory
        bool packed = false;
        QString key() const { return packed ? file.path + QStringLiteral(".gz") : file.path; }
        QString value;
    };

    void checkOptions();
    void loadKey();
    void checkOutputOutsideReleases() const;
    QList<ReleaseScanner::File> scan(const SectionDir& dir, const QString& what,
                                     QStringList* problems) const;
    void collectEntries();
    void collectDeletes();
    bool matchesPackPattern(const QString& path);
    void writeFile(class PublishedFileWriter& writer, Entry& entry);
    void writeFiles(class PublishedFileWriter& writer);
    void writeProductIni(const QString& iniPath) const;
    void checkProductIniReadsBack(const QString& iniPath) const;
    QByteArray signatureOf(const QString& iniPath) const;
    QByteArray signatureOfBytes(const QByteArray& data, const QString& what) const;
    void writePatches(class PublishedFileWriter& writer, const QString& stagingDir);

    Options options;
    ReleaseNames names;
    std::unique_ptr<SigningKey> key;
    std::unique_ptr<ReleaseScanner::Identity> output;
    QList<Entry> entries;
    QStringList deletes;
    QStringList unusedPatterns;
    QList<ReleasePatches::Made> patches;
    QList<int> patchVersions;
};
