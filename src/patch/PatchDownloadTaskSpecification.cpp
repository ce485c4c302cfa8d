#include "patch/PatchDownloadTaskSpecification.h"

#include "app/Configuration.h"
#include "crypto/CheckSigFunc.h"
#include "crypto/PublicKey.h"
#include "download/DownloadTaskSpecification.h"
#include "download/Mirrors.h"
#include "fileops/FileReplaceTaskSpecification.h"
#include "filesystem/DirectoryCleaner.h"
#include "filesystem/ReservedNames.h"
#include "patch/BoundedFetch.h"
#include "patch/PatchApplier.h"
#include "plan/FileReplaceSpecification.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

// The list is of the product ini's order of size; its signature as every
// signature.
constexpr qint64 MaxListSize = 16 * 1024 * 1024;

QString targetOf(const FileDownloadSpecification& file)
{
    return file.section + QLatin1Char('/') + file.fileName;
}

// The size of the regular file at `path` (a link at the name is no file);
// -1 when there is none.
qint64 regularFileSize(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return qint64(status.st_size);
}

// The MD5 (hex) of the installed copy at `path`, read as every check of
// the updater reads a file; empty when it cannot be read whole.
QString md5OfFile(const QString& path)
{
    CheckSigFunc reader(path, QString());
    QByteArray digest;
    if (!reader.hashFile(path, QCryptographicHash::Md5, digest))
        return QString();
    return QString::fromLatin1(digest.toHex());
}

} // namespace

PatchDownloadTaskSpecification::PatchDownloadTaskSpecification(
    QList<FileDownloadSpecification>* downloadList, QList<FileReplaceSpecification>* replaceList,
    QNetworkAccessManager* networkManager, Mirrors* mirrors, Configuration* configuration,
    QObject* parent, double parentProgressRange)
    : TaskSpecification(parent, parentProgressRange)
    , downloadList(downloadList)
    , replaceList(replaceList)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{}

PatchDownloadTaskSpecification::~PatchDownloadTaskSpecification()
{
    // The work in the background refers to this stage's files only
    // through copies; it is waited for before they go.
    work.joinAll();
}

QString PatchDownloadTaskSpecification::workDir() const
{
    return configuration->tempDir + QLatin1Char('/') + ReservedNames::patchWorkDir();
}

QUrl PatchDownloadTaskSpecification::urlOf(const QString& remotePath) const
{
    return DownloadTaskSpecification::urlFor(mirrorUrl, remotePath);
}

void PatchDownloadTaskSpecification::execute()
{
    state = Running;
    setProgress(0);
    if (downloadList->isEmpty() || !mirrors || mirrors->getMirrorList().isEmpty() ||
        !configuration || configuration->tempDir.isEmpty()) {
        finish();
        return;
    }
    const QList<FTPSiteAccessData>& list = mirrors->getMirrorList();
    const FTPSiteAccessData& mirror =
        list.at(QRandomGenerator::global()->bounded(int(list.size())));
    mirrorUrl = mirror.url;
    mirrorName = mirror.name;
    // What a stopped run left here is never reused.
    if (QFileInfo::exists(workDir()))
        DirectoryCleaner::emptyDirectory(workDir());
    if (!QDir().mkpath(workDir())) {
        finish();
        return;
    }
    fetchList();
}

void PatchDownloadTaskSpecification::fetchList()
{
    // The list and its signature at once: one round trip, not two.
    const QString name = PatchList::fileName(configuration->updateType);
    listFetch = new BoundedFetch(networkManager, urlOf(name), MaxListSize, QString(), this);
    signatureFetch = new BoundedFetch(networkManager, urlOf(ReservedNames::signatureOf(name)),
                                      CheckSigFunc::maxSignatureSize, QString(), this);
    for (BoundedFetch* fetch : {listFetch, signatureFetch}) {
        connect(fetch, &BoundedFetch::done, this, &PatchDownloadTaskSpecification::onListFetched);
        fetch->start();
    }
}

void PatchDownloadTaskSpecification::onListFetched()
{
    if (!listFetch->hasEnded() || !signatureFetch->hasEnded())
        return;
    fetched += quint64(listFetch->received() + signatureFetch->received());
    if (!listFetch->succeeded()) {
        // A version without patches has no list: nothing to say.
        if (!listFetch->notFound())
            emit message(tr("file %1 failed on mirror %2: %3; no patches, fetching whole files")
                             .arg(PatchList::fileName(configuration->updateType), mirrorName,
                                  listFetch->problem()));
        end();
        return;
    }
    const QByteArray listBytes = listFetch->body();
    const QByteArray sha1 = QCryptographicHash::hash(listBytes, QCryptographicHash::Sha1);
    if (!signatureFetch->succeeded() ||
        !CheckSigFunc::verifiesUnder(PUBLIC_KEY, sizeof PUBLIC_KEY, sha1, signatureFetch->body())) {
        emit message(tr("The patch list of this version does not verify; fetching whole files"));
        end();
        return;
    }
    QList<PatchList::Entry> entries;
    QString problem;
    if (!PatchList::parse(listBytes, &entries, &problem)) {
        emit message(tr("The patch list of this version cannot be read (%1); fetching whole files")
                         .arg(problem));
        end();
        return;
    }
    listFetch->deleteLater();
    signatureFetch->deleteLater();
    listFetch = signatureFetch = nullptr;
    if (!findCandidates(entries)) {
        end();
        return;
    }
    chooseBasesInBackground();
}

bool PatchDownloadTaskSpecification::findCandidates(const QList<PatchList::Entry>& entries)
{
    QHash<QString, QList<PatchList::Entry>> byTarget;
    for (const PatchList::Entry& entry : entries)
        byTarget[entry.target] << entry;
    // Packed files by their key, and every name the session directory
    // holds or may hold, as its disk compares them: a packed file's
    // result goes there under its unpacked name, which must be free.
    QHash<QString, qsizetype> packedByKey;
    QSet<QString> sessionNames;
    for (const QString& own : ReservedNames::sessionFiles(configuration->updateType))
        sessionNames.insert(ReservedNames::folded(own));
    for (qsizetype i = 0; i < replaceList->size(); ++i) {
        const FileReplaceSpecification& file = replaceList->at(i);
        sessionNames.insert(ReservedNames::folded(file.fileName));
        if (file.hasUnzip())
            packedByKey.insert(file.section + QLatin1Char('/') + file.fileName, i);
    }
    for (qsizetype i = 0; i < downloadList->size(); ++i) {
        Candidate candidate;
        if (makeCandidate(i, byTarget, packedByKey, sessionNames, &candidate))
            candidates << candidate;
    }
    return !candidates.isEmpty();
}

bool PatchDownloadTaskSpecification::makeCandidate(
    qsizetype index, const QHash<QString, QList<PatchList::Entry>>& byTarget,
    const QHash<QString, qsizetype>& packedByKey, const QSet<QString>& sessionNames,
    Candidate* candidate) const
{
    const FileDownloadSpecification& file = downloadList->at(index);
    if (!file.sizeKnown)
        return false;
    candidate->download = index;
    candidate->replace = packedByKey.value(targetOf(file), -1);
    if (candidate->replace >= 0) {
        // A packed file: the list names what it unpacks to.
        const FileReplaceSpecification& packed = replaceList->at(candidate->replace);
        candidate->sessionName = packed.unzipFileName();
        if (sessionNames.contains(ReservedNames::folded(candidate->sessionName)))
            return false;
        candidate->resultMd5 = packed.unzipMd5().toString().toLower();
        candidate->resultSize = packed.unzipSize();
    } else {
        candidate->sessionName = file.fileName;
        candidate->resultMd5 = file.md5.toString().toLower();
        candidate->resultSize = file.size;
    }
    const auto found = byTarget.constFind(file.section + QLatin1Char('/') + candidate->sessionName);
    if (found == byTarget.cend())
        return false;
    candidate->basePath = FileReplaceTaskSpecification::installationPath(
        FileReplaceSpecification::placedBelowRoot(file.section, candidate->sessionName));
    const qint64 baseSize = regularFileSize(candidate->basePath);
    // Only a patch that makes the very file the product ini lists.
    for (const PatchList::Entry& entry : *found)
        if (entry.resultMd5 == candidate->resultMd5 && entry.resultSize == candidate->resultSize &&
            baseSize >= 0 && entry.baseSize == quint64(baseSize))
            candidate->offers << entry;
    return !candidate->offers.isEmpty();
}

void PatchDownloadTaskSpecification::chooseBasesInBackground()
{
    // Which base each installed copy is, by its MD5, on a thread.
    auto bases = std::make_shared<QList<QPair<QString, QStringList>>>();
    for (const Candidate& candidate : std::as_const(candidates)) {
        QStringList digests;
        for (const PatchList::Entry& offer : candidate.offers)
            digests << offer.baseMd5;
        bases->append({candidate.basePath, digests});
    }
    auto chosen = std::make_shared<QList<int>>();
    work.startThen(
        this,
        [bases, chosen] {
            for (const auto& [path, digests] : std::as_const(*bases))
                chosen->append(int(digests.indexOf(md5OfFile(path))));
        },
        [this, chosen] {
            QVector<Candidate> matching;
            for (qsizetype i = 0; i < candidates.size(); ++i) {
                if (chosen->value(i, -1) < 0)
                    continue;
                candidates[i].chosen = candidates[i].offers.at(chosen->at(i));
                candidates[i].offers.clear();
                matching << candidates[i];
            }
            candidates = matching;
            if (candidates.isEmpty()) {
                end();
                return;
            }
            quint64 patchBytes = 0;
            for (const Candidate& candidate : std::as_const(candidates)) {
                patchBytes += candidate.chosen.patchSize;
                wholeBytesSaved += candidate.chosen.resultSize;
            }
            emit message(tr("Fetching patches for %1 files (%2 bytes) in place of the whole files "
                            "(%3 bytes)")
                             .arg(candidates.size())
                             .arg(patchBytes)
                             .arg(wholeBytesSaved));
            fetchNext();
        });
}

void PatchDownloadTaskSpecification::fetchNext()
{
    if (state != Running)
        return;
    while (running < ParallelFetches && nextFetch < candidates.size()) {
        const qsizetype index = nextFetch++;
        const PatchList::Entry& chosen = candidates.at(index).chosen;
        const QString local = workDir() + QStringLiteral("/%1.zst").arg(index);
        auto* fetch = new BoundedFetch(networkManager, urlOf(chosen.patchPath()),
                                       qint64(chosen.patchSize), local, this);
        connect(fetch, &BoundedFetch::done, this,
                [this, index, fetch] { onPatchFetched(index, fetch); });
        fetches << fetch;
        ++running;
        fetch->start();
    }
    if (settled == candidates.size())
        end();
}

void PatchDownloadTaskSpecification::onPatchFetched(qsizetype index, BoundedFetch* fetch)
{
    --running;
    fetches.removeOne(fetch);
    fetch->deleteLater();
    fetched += quint64(fetch->received());
    const PatchList::Entry& chosen = candidates.at(index).chosen;
    const QString local = workDir() + QStringLiteral("/%1.zst").arg(index);
    if (!fetch->succeeded())
        fallBack(index, fetch->problem());
    else if (QString::fromLatin1(fetch->md5().toHex()) != chosen.patchMd5 ||
             quint64(fetch->received()) != chosen.patchSize)
        fallBack(index, tr("it is not the patch the list names"));
    else
        applyInBackground(index, local);
    fetchNext();
}

void PatchDownloadTaskSpecification::applyInBackground(qsizetype index, const QString& patchPath)
{
    const Candidate& candidate = candidates.at(index);
    const QString base = candidate.basePath;
    const QString output = workDir() + QStringLiteral("/%1.out").arg(index);
    const QString destination = configuration->tempDir + QLatin1Char('/') + candidate.sessionName;
    const quint64 size = candidate.resultSize;
    const QString md5 = candidate.resultMd5;
    auto outcome = std::make_shared<QPair<bool, QString>>(false, QString());
    work.startThen(
        this,
        [=] {
            QString why;
            bool ok = PatchApplier::apply(base, patchPath, output, size, md5, &why);
            QFile::remove(patchPath);
            // The session file appears whole and checked, by one rename, as
            // a download's does.
            if (ok && (!QDir().mkpath(QFileInfo(destination).path()) ||
                       std::rename(QFile::encodeName(output).constData(),
                                   QFile::encodeName(destination).constData()) != 0)) {
                why = QStringLiteral("cannot put it in the session directory");
                QFile::remove(output);
                ok = false;
            }
            *outcome = {ok, why};
        },
        [this, index, outcome] { onApplied(index, outcome->first, outcome->second); });
}

void PatchDownloadTaskSpecification::onApplied(qsizetype index, bool ok, const QString& problem)
{
    if (!ok) {
        fallBack(index, problem);
    } else {
        candidates[index].done = true;
        if (candidates[index].replace >= 0)
            (*replaceList)[candidates[index].replace].useUnpacked();
        ++patched;
        ++settled;
        setProgress(double(settled) / double(candidates.size()));
    }
    fetchNext();
}

void PatchDownloadTaskSpecification::fallBack(qsizetype index, const QString& why)
{
    const FileDownloadSpecification& file = downloadList->at(candidates.at(index).download);
    emit message(tr("The patch for %1 cannot be used (%2); fetching the whole file")
                     .arg(targetOf(file), why));
    ++settled;
    setProgress(double(settled) / double(candidates.size()));
}

void PatchDownloadTaskSpecification::end()
{
    if (state != Running)
        return;
    if (patched > 0) {
        QList<FileDownloadSpecification> rest;
        rest.reserve(downloadList->size() - patched);
        qsizetype next = 0;
        for (qsizetype i = 0; i < downloadList->size(); ++i) {
            while (next < candidates.size() && candidates.at(next).download < i)
                ++next;
            if (next < candidates.size() && candidates.at(next).download == i &&
                candidates.at(next).done)
                continue;
            rest << downloadList->at(i);
        }
        *downloadList = rest;
        emit message(tr("Files made from patches: %1").arg(patched));
    }
    bool parentReached = false;
    DirectoryCleaner::removeDirectory(workDir(), &parentReached);
    finish();
}

void PatchDownloadTaskSpecification::userCanceled()
{
    if (state != Running)
        return;
    for (BoundedFetch* fetch : std::as_const(fetches))
        fetch->abort();
    if (listFetch)
        listFetch->abort();
    if (signatureFetch)
        signatureFetch->abort();
    work.joinAll();
    userCancel();
}

void PatchDownloadTaskSpecification::timeTick(quint64& downloadDone, quint64& downloadTotal,
                                              quint64& speed, bool& downloading)
{
    Q_UNUSED(speed);
    if (state != Running)
        return;
    downloadDone += fetched;
    downloadTotal += fetched;
    downloading = downloading || running > 0;
}
