#pragma once

#include "MirrorSource.h"

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class PublishedFileDigest;

// Every file a verified product ini lists, read from one source where the
// updater requests it and checked as the updater checks it: the MD5 of the
// bytes served (and their number: exactly the size the product ini gives,
// which also bounds what is read), and for a packed file the MD5 and size
// of what it unpacks to. The source's reads run several at once.
class PublishedFilesCheck : public QObject
{
    Q_OBJECT
public:
    struct File
    {
        FileDownloadSpecification download;
        FileReplaceSpecification replace;
    };

    // `listedBy` names the list that gives the digests, in messages ("the
    // product ini").
    PublishedFilesCheck(MirrorSource* source, QList<File> files, const QString& listedBy,
                        QObject* parent = nullptr);

    void start();

    qsizetype fileCount() const { return files.size(); }
    // The bytes of the files that passed.
    quint64 bytesVerified() const { return verifiedBytes; }
    // One line per problem, "PATH: what", in the product ini's order
    // whatever order the reads ended in.
    QStringList problems() const;
    // After finished(): whether the file at `index` of the list passed.
    bool passed(qsizetype index) const { return !found.contains(index); }

signals:
    void finished();

private:
    // Starts reads while the source takes more; finished() after the last.
    void advance();
    void startNext();
    void record(qsizetype index, const PublishedFileDigest& digest,
                const MirrorSource::Result& result);
    // The problems of one file that was read whole; empty when it passes.
    QStringList problemsOf(const File& file, const PublishedFileDigest& digest) const;

    MirrorSource* source;
    QList<File> files;
    QString listedBy;
    qsizetype next = 0;
    int running = 0;
    quint64 verifiedBytes = 0;
    // By the file's index in `files`.
    QMap<qsizetype, QStringList> found;
};
