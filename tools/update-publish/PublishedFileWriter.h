#pragma once

#include "ReleaseScanner.h"

#include <QByteArray>
#include <QSet>
#include <QString>

// Writes the files of a mirror tree below one staging directory: release
// files copied or gzip-packed with their digests taken on the way, and small
// files of the publisher's own. Everything it makes is world-readable
// (directories 0755, files 0644) whatever the umask, because a web server
// reads it as another user. A release file that changes while it is read
// fails the run, so no digest is published for bytes that were never whole.
// Every file is synced to disk as it is finished, and syncDirectories()
// puts the entries on the disk too, before the tree gets its final name.
class PublishedFileWriter
{
public:
    struct Digest
    {
        QString md5; // of the bytes as published
        quint64 size = 0;
        QString unpackedMd5; // packed files only
        quint64 unpackedSize = 0;
    };

    // `shownRoot` stands for the staging directory in messages: the final
    // place of the tree.
    PublishedFileWriter(const QString& stagingDir, const QString& shownRoot, int level);

    // Makes the directories above `relative` in the staging directory.
    void makeParentDirs(const QString& relative);
    // copy() and pack() may run on several threads at once, for different
    // files whose directories makeParentDirs() has made.
    Digest copy(const ReleaseScanner::File& source, const QString& relative);
    Digest pack(const ReleaseScanner::File& source, const QString& relative);
    void writeSmallFile(const QString& relative, const QByteArray& data);
    // The same for a file whose directories makeParentDirs() has made; may
    // run on several threads at once, as copy() may.
    void writeBytes(const QString& relative, const QByteArray& data);
    // Gives a file written by someone else the published mode.
    void publishMode(const QString& relative);
    // Syncs a file written by someone else to disk (the files written here
    // are synced as they are finished).
    void syncFile(const QString& relative);
    // Syncs every directory made, and the staging directory, to disk.
    void syncDirectories();

    static constexpr int DirMode = 0755;
    static constexpr int FileMode = 0644;

private:
    class Source;
    class Target;

    QString shown(const QString& relative) const;

    QString stagingDir;
    QString shownRoot;
    int level;
    QSet<QString> madeDirs;
};
