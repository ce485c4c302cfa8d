#include "PublishedFilesCheck.h"

#include "PublishedFileDigest.h"

#include "crypto/CheckSigFunc.h"
#include "download/DownloadFileTaskSpecification.h"
#include "plan/RelativePathCheck.h"

#include <limits>
#include <memory>

namespace {

QString remotePathOf(const FileDownloadSpecification& file)
{
    return DownloadFileTaskSpecification::remotePathOf(file.section, file.fileName);
}

} // namespace

PublishedFilesCheck::PublishedFilesCheck(MirrorSource* source, QList<File> files,
                                         const QString& listedBy, QObject* parent)
    : QObject(parent)
    , source(source)
    , files(std::move(files))
    , listedBy(listedBy)
{}

void PublishedFilesCheck::start()
{
    advance();
}

void PublishedFilesCheck::advance()
{
    while (running < source->readsAtOnce() && next < files.size())
        startNext();
    if (running == 0 && next == files.size())
        emit finished();
}

void PublishedFilesCheck::startNext()
{
    const qsizetype index = next++;
    const File& file = files.at(index);
    const QString path = remotePathOf(file.download);
    ++running;
    // The updater cannot check a file without a digest, nor bound its
    // transfer without a size; neither is fetched.
    if (file.download.md5.isEmpty() || !file.download.sizeKnown ||
        file.download.size >= quint64(std::numeric_limits<qint64>::max())) {
        found[index] << RelativePathCheck::printable(path) +
                            QStringLiteral(": %1 gives no valid MD5 digest and size").arg(listedBy);
        QMetaObject::invokeMethod(
            this,
            [this] {
                --running;
                advance();
            },
            Qt::QueuedConnection);
        return;
    }
    auto digest = std::make_shared<PublishedFileDigest>(file.replace.hasUnzip());
    source->read(
        path, qint64(file.download.size),
        [digest](const char* data, qint64 size) { digest->addData(data, size); },
        [this, index, digest](const MirrorSource::Result& result) {
            digest->finish();
            record(index, *digest, result);
            --running;
            advance();
        });
}

void PublishedFilesCheck::record(qsizetype index, const PublishedFileDigest& digest,
                                 const MirrorSource::Result& result)
{
    const File& file = files.at(index);
    const QString label = RelativePathCheck::printable(remotePathOf(file.download));
    const QStringList problems =
        result.outcome == MirrorSource::Read ? problemsOf(file, digest) : QStringList{result.why};
    for (const QString& problem : problems)
        found[index] << label + QStringLiteral(": ") + problem;
    if (problems.isEmpty())
        verifiedBytes += file.download.size;
}

QStringList PublishedFilesCheck::problemsOf(const File& file,
                                            const PublishedFileDigest& digest) const
{
    QStringList problems;
    const FileDownloadSpecification& download = file.download;
    if (quint64(digest.size()) != download.size)
        problems << QStringLiteral("%1 bytes where %2 says %3")
                        .arg(digest.size())
                        .arg(listedBy)
                        .arg(download.size);
    else if (!CheckSigFunc::matches(digest.md5(), download.md5))
        problems << QStringLiteral("MD5 %1 where %2 says %3; the updater would strike the mirror "
                                   "off")
                        .arg(QString::fromLatin1(digest.md5().toHex()), listedBy,
                             download.md5.toString());
    if (!problems.isEmpty() || !file.replace.hasUnzip())
        return problems;
    const FileReplaceSpecification& replace = file.replace;
    if (!digest.unpacked())
        problems << digest.unpackProblem();
    else if (quint64(digest.unpackedSize()) != replace.unzipSize())
        problems << QStringLiteral("unpacks to %1 bytes where the product ini says %2")
                        .arg(digest.unpackedSize())
                        .arg(replace.unzipSize());
    else if (!CheckSigFunc::matches(digest.unpackedMd5(), replace.unzipMd5()))
        problems << QStringLiteral("unpacks to MD5 %1 where the product ini says %2")
                        .arg(QString::fromLatin1(digest.unpackedMd5().toHex()),
                             replace.unzipMd5().toString());
    return problems;
}

QStringList PublishedFilesCheck::problems() const
{
    QStringList all;
    for (const QStringList& ofOneFile : found)
        all << ofOneFile;
    return all;
}
