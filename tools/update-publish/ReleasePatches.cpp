#include "ReleasePatches.h"

#include "PublishError.h"
#include "ReleasePublisher.h"
#include "ReleaseScanner.h"

#include "crypto/Md5.h"
#include "fileops/GzipStreamReader.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/RegularFile.h"
#include "patch/MappedFile.h"
#include "patch/PatchMaker.h"
#include "plan/RelativePathCheck.h"
#include "tasks/WorkerThreads.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString targetOf(const QString& section, const QString& path)
{
    return section + QLatin1Char('/') + path;
}

QByteArray md5Of(QByteArrayView bytes)
{
    Md5 md5;
    md5.addData(bytes);
    return md5.result().toHex();
}

// The old copy of a packed file, unpacked into a private temporary file
// of exactly the size its product ini gives; false when it is not that.
bool unpackInto(const QString& packedPath, qint64 size, QTemporaryFile& unpacked)
{
    const FileDescriptor packed(
        RegularFile::open(AT_FDCWD, QFile::encodeName(packedPath).constData(), O_RDONLY));
    if (!packed.isValid() || !unpacked.open())
        return false;
    const int out = int(unpacked.handle());
    qint64 written = 0;
    int reason = 0;
    const bool whole = GzipStreamReader::unpack(
        packed.get(), true,
        [out, size, &written](const char* data, std::size_t n) {
            if (written + qint64(n) > size)
                return false;
            written += qint64(n);
            for (std::size_t done = 0; done < n;) {
                const ssize_t put = ::write(out, data + done, n - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                done += std::size_t(put);
            }
            return true;
        },
        reason);
    return whole && written == size;
}

} // namespace

qsizetype ReleasePatches::largestPatch(qint64 publishedSize)
{
    return publishedSize < SmallestFile ? 0 : qsizetype(publishedSize * 4 / 5);
}

ReleasePatches::Totals ReleasePatches::totals(const QList<Made>& made)
{
    Totals totals;
    for (const Made& patch : made) {
        totals.patchBytes += qint64(patch.entry.patchSize);
        totals.wholeBytes += qint64(patch.entry.resultSize);
    }
    return totals;
}

ReleasePatches::ReleasePatches(const QString& outputDir, const QString& updateType, int version,
                               int count, int level)
    : outputDir(outputDir)
    , updateType(updateType)
    , version(version)
    , count(count)
    , level(level)
{}

QString ReleasePatches::oldPath(const Base& base) const
{
    return QDir(outputDir).filePath(QString::number(base.version) + QLatin1Char('/') +
                                    base.file.section + QLatin1Char('/') + base.file.key);
}

QList<ReleasePatches::Job> ReleasePatches::plan(const QList<NewFile>& files) const
{
    // The new files' content, hashed on several threads.
    QList<QPair<QString, QByteArray>> sources;
    for (const NewFile& file : files)
        if (file.publishedSize >= SmallestFile)
            sources << qMakePair(targetOf(file.section, file.path), file.source);
    const ReleaseComparison::Contents now = ReleaseComparison::hash(sources);

    QList<QHash<QString, ReleaseComparison::PublishedFile>> before;
    for (const int old : versions) {
        QHash<QString, ReleaseComparison::PublishedFile> listed;
        const QString ini = QDir(outputDir).filePath(QString::number(old) + QLatin1Char('/') +
                                                     updateType + QStringLiteral(".ini"));
        for (const ReleaseComparison::PublishedFile& file :
             ReleaseComparison::readProductIniFiles(ini)) {
            // Joined to a directory below: only names the updater takes,
            // and digests that may name a patch.
            if (RelativePathCheck::checkSectionName(file.section) ==
                    RelativePathCheck::Acceptable &&
                RelativePathCheck::isAcceptablePath(file.key) &&
                PatchList::isMd5(QString::fromLatin1(file.content.md5)))
                listed.insert(targetOf(file.section, file.path), file);
        }
        before << listed;
    }

    QHash<QByteArray, qsizetype> byPair; // base MD5 + result MD5 -> job
    QSet<QString> listedOnce;            // target + base MD5
    QList<Job> jobs;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString target = targetOf(files[i].section, files[i].path);
        const auto content = now.constFind(target);
        if (content == now.cend())
            continue;
        if (!files[i].md5.isEmpty() && content->md5 != files[i].md5)
            throw PublishError(QStringLiteral("%1 changed while it was being published; publish "
                                              "again once the release is complete")
                                   .arg(ReleaseScanner::shownBytes(files[i].source)));
        for (qsizetype v = 0; v < versions.size(); ++v) {
            const auto old = before[v].constFind(target);
            if (old == before[v].cend() || old->content == *content ||
                listedOnce.contains(target + QString::fromLatin1(old->content.md5)))
                continue;
            listedOnce.insert(target + QString::fromLatin1(old->content.md5));
            const QByteArray pair = old->content.md5 + content->md5;
            if (!byPair.contains(pair)) {
                byPair.insert(pair, jobs.size());
                jobs << Job{Base{versions[v], *old},
                            {},
                            content->md5,
                            content->size,
                            files[i].publishedSize};
            }
            jobs[byPair.value(pair)].targets << i;
        }
    }
    // The largest first, so that none of them starts last.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.resultSize > b.resultSize; });
    return jobs;
}

QList<ReleasePatches::Made> ReleasePatches::make(const QList<NewFile>& files, const Keep& keep)
{
    versions = ReleaseComparison::publishedBelow(outputDir, updateType, version, count);
    if (versions.isEmpty())
        return {};
    const QList<Job> jobs = plan(files);

    std::mutex madeLock;
    QList<Made> made;
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> errors(size_t(jobs.size()));
    auto work = [&] {
        for (qsizetype k = next++; k < jobs.size() && !failed; k = next++) {
            try {
                const QList<Made> ofJob = run(jobs[k], files, keep);
                const std::lock_guard<std::mutex> hold(madeLock);
                made << ofJob;
            } catch (...) {
                errors[size_t(k)] = std::current_exception();
                failed = true;
            }
        }
    };
    WorkerThreads::run(int(std::min<qsizetype>(std::max(1, QThread::idealThreadCount()),
                                               qMax<qsizetype>(1, jobs.size()))),
                       work);
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    std::sort(made.begin(), made.end(),
              [](const Made& a, const Made& b) { return a.entry < b.entry; });
    return made;
}

QList<ReleasePatches::Made> ReleasePatches::run(const Job& job, const QList<NewFile>& files,
                                                const Keep& keep) const
{
    const NewFile& first = files[job.targets.first()];
    const QString shownOld = ReleaseScanner::shown(oldPath(job.base));
    QTemporaryFile unpacked;
    if (job.base.file.packed &&
        !unpackInto(oldPath(job.base), job.base.file.content.size, unpacked)) {
        ReleasePublisher::warn(QStringLiteral("%1 does not unpack to the %2 bytes its product ini "
                                              "gives; no patch from version %3")
                                   .arg(shownOld)
                                   .arg(job.base.file.content.size)
                                   .arg(job.base.version));
        return {};
    }
    const MappedFile base(job.base.file.packed ? unpacked.fileName() : oldPath(job.base));
    if (!base.isMapped() || base.bytes().size() != job.base.file.content.size ||
        md5Of(base.bytes()) != job.base.file.content.md5) {
        ReleasePublisher::warn(
            QStringLiteral("%1 is not what the product ini of version %2 says "
                           "(%3); no patch from it")
                .arg(shownOld)
                .arg(job.base.version)
                .arg(base.isMapped() ? QStringLiteral("other content") : base.problem()));
        return {};
    }
    const MappedFile result(QFile::decodeName(first.source));
    if (!result.isMapped() || result.bytes().size() != job.resultSize ||
        md5Of(result.bytes()) != job.resultMd5)
        throw PublishError(QStringLiteral("%1 changed while it was being published; publish again "
                                          "once the release is complete")
                               .arg(ReleaseScanner::shownBytes(first.source)));

    const PatchMaker::Patch patch =
        PatchMaker::make(base.bytes(), result.bytes(), largestPatch(job.publishedSize), level);
    if (patch.outcome == PatchMaker::TooLarge)
        return {};
    if (patch.outcome == PatchMaker::Failed)
        throw PublishError(QStringLiteral("cannot make the patch of %1 from version %2: %3")
                               .arg(ReleaseScanner::shownBytes(first.source))
                               .arg(job.base.version)
                               .arg(patch.why));
    QList<Made> made;
    for (const qsizetype index : job.targets) {
        PatchList::Entry entry;
        entry.target = targetOf(files[index].section, files[index].path);
        entry.baseMd5 = QString::fromLatin1(job.base.file.content.md5);
        entry.baseSize = quint64(job.base.file.content.size);
        entry.patchMd5 = QString::fromLatin1(md5Of(patch.bytes));
        entry.patchSize = quint64(patch.bytes.size());
        entry.resultMd5 = QString::fromLatin1(job.resultMd5);
        entry.resultSize = quint64(job.resultSize);
        made << Made{entry, job.base.version};
    }
    keep(made.first().entry, patch.bytes);
    return made;
}
