#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Two versions of a made-up client, described rather than held: every file
// is a path, a size and the seed of its bytes, so that releases of hundreds
// of megabytes (or one file of gigabytes) are written piece by piece and
// never kept in memory.
//
// The sizes follow a long-tailed distribution (many small files, a few
// large ones); the bytes compress about as well as program data does.
// Version 2 changes, removes and adds a share of version 1's files; a file
// it keeps unchanged has the same bytes and, on disk, the same time stamp.
class SyntheticRelease
{
public:
    struct Options
    {
        int fileCount = 3000;
        qint64 totalBytes = 600ll << 20;
        // The large files, part of fileCount and totalBytes. The first stays
        // the same in version 2, the others change; the last one is packed.
        QList<qint64> largeSizes{200ll << 20, 100ll << 20, 50ll << 20};
        double changedShare = 0.30;
        double removedShare = 0.02;
        double addedShare = 0.03;
        // Share of the files published gzip-packed (by their name's suffix).
        double packedShare = 0.20;
        quint64 seed = 20240611;
    };

    struct File
    {
        QString path;
        qint64 size = 0;
        quint64 content = 0;
        bool packed = false;
    };

    static SyntheticRelease generate(const Options& options);
    // A release of `count` files of `size` bytes each, all new in version 2
    // (version 1 is empty).
    static SyntheticRelease uniform(int count, qint64 size, bool packed, quint64 seed);
    // `count` files of `size` bytes in version 1; version 2 changes every
    // one of them but a tenth, which it removes, and adds none: the most
    // journal, installation and deletion work per file there is.
    static SyntheticRelease replacingAll(int count, qint64 size, quint64 seed);

    const QList<File>& version(int v) const { return v == 1 ? v1 : v2; }
    // Paths of version 1 that version 2 no longer has.
    QStringList removedPaths() const;
    static QStringList packPatterns();

    // Writes the files of version `v` below `root` (0644, directories 0755)
    // and stamps them with the version's time. With `linkFrom`, files that
    // are the same in both versions become hard links to the file of the
    // same path below it.
    bool write(int v, const QString& root, const QString& linkFrom = QString());
    // The MD5 (hexadecimal) of a file's bytes, known once it has been written.
    QString md5Of(const File& file) const { return digests.value(file.content); }
    qint64 totalSize(int v) const;

    // The bytes of a file from `offset` on, `size` of them; offset a
    // multiple of BlockSize.
    static void fill(quint64 content, qint64 offset, char* data, qint64 size);
    static constexpr qint64 BlockSize = 4096;

private:
    static qint64 stampOf(int v, const File& file, const SyntheticRelease& release);
    bool writeFile(const File& file, const QString& path, qint64 stamp);

    QList<File> v1;
    QList<File> v2;
    QHash<quint64, QString> digests;
    QHash<QString, quint64> v1Content;
};
