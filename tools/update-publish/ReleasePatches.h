#pragma once

#include "ReleaseComparison.h"

#include "patch/PatchList.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// The binary patches of a new version from the versions published before
// it in the same mirror tree: for every plain file of the new version that
// one of the last `count` versions has with other content, the patch from
// that version's copy (OUT/<old>/<section>/<path>, or unpacked from its
// ".gz") to the new one. Packed files of the new version get none (they
// are published gzip'd), nor do files below SmallestFile, nor files an old
// version has unchanged; a patch is kept only when it is at most 4/5 of
// the file's published size.
//
// An old copy whose bytes are not what its product ini says (a damaged
// tree) is warned about and gets no patch. Patches are made on several
// threads, the largest files first; the same base and result make one
// patch, listed for every file it serves.
class ReleasePatches
{
public:
    // A plain file of the new version, where its bytes are, and its size.
    // A file of the new version as installations get it: for a packed
    // file what it unpacks to, its source the release's own file.
    struct NewFile
    {
        QString section;
        QString path;
        QByteArray source;
        qint64 size = 0;
        // What clients would fetch instead: the file as published (packed
        // or not), which a patch must clearly undercut.
        qint64 publishedSize = 0;
        // The content's MD5 (hex) as the product ini gives it; a source
        // that hashes otherwise changed since it was published.
        QByteArray md5;
    };
    struct Made
    {
        PatchList::Entry entry;
        int fromVersion = 0;
    };
    // Given each patch worth keeping, once per base and result, on any
    // thread: the first entry that lists it, and its bytes.
    using Keep = std::function<void(const PatchList::Entry& entry, const QByteArray& patch)>;

    // What a list of patches weighs against the files it spares.
    struct Totals
    {
        qint64 patchBytes = 0;
        qint64 wholeBytes = 0;
    };
    static Totals totals(const QList<Made>& made);

    static constexpr qint64 SmallestFile = 4096;
    // The largest patch kept for a file of `publishedSize` bytes; 0 for a
    // file too small to get one.
    static qsizetype largestPatch(qint64 publishedSize);

    ReleasePatches(const QString& outputDir, const QString& updateType, int version, int count,
                   int level);

    // Throws PublishError when a new file cannot be read or a patch cannot
    // be made; returns every entry of the patch list, sorted.
    QList<Made> make(const QList<NewFile>& files, const Keep& keep);
    // After make(): the versions looked at, newest first.
    const QList<int>& fromVersions() const { return versions; }

private:
    struct Base
    {
        int version = 0;
        ReleaseComparison::PublishedFile file;
    };
    struct Job
    {
        Base base;
        QList<qsizetype> targets; // indexes into the new files
        QByteArray resultMd5;
        qint64 resultSize = 0;
        qint64 publishedSize = 0;
    };

    QList<Job> plan(const QList<NewFile>& files) const;
    QList<Made> run(const Job& job, const QList<NewFile>& files, const Keep& keep) const;
    QString oldPath(const Base& base) const;

    QString outputDir;
    QString updateType;
    int version;
    int count;
    int level;
    QList<int> versions;
};
