#include "SourceVerification.h"

#include "DirectorySource.h"
#include "MirrorSource.h"
#include "PatchApplyCheck.h"
#include "PublishedFilesCheck.h"
#include "SignedListCheck.h"

#include "download/DownloadFileTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"
#include "filesystem/ReservedNames.h"
#include "patch/PatchList.h"
#include "plan/ProductIniChecks.h"
#include "plan/ProductIniReader.h"
#include "plan/RelativePathCheck.h"

SourceVerification::SourceVerification(MirrorSource* source, const VerifyingKey& key,
                                       const QString& updateType, QObject* parent)
    : QObject(parent)
    , source(source)
    , key(key)
    , updateType(updateType)
    // Within the updater's bounds for the two files.
    , ini(new SignedListCheck(source, key, ReservedNames::productIni(updateType),
                              IniDownloadTaskSpecification::MaxIniSize,
                              IniDownloadTaskSpecification::MaxSignatureSize,
                              SignedListCheck::Required, this))
{
    connect(ini, &SignedListCheck::finished, this, &SourceVerification::productIniRead);
}

void SourceVerification::start()
{
    ini->start();
}

bool SourceVerification::reached() const
{
    return ini->reached();
}

QString SourceVerification::whyUnreached() const
{
    return ini->whyUnreached();
}

QByteArray SourceVerification::patchListServed() const
{
    return patchList ? patchList->list() : QByteArray();
}

void SourceVerification::productIniRead()
{
    found << ini->problems();
    if (!ini->reached() || !ini->verified()) {
        emit finished();
        return;
    }
    const ProductIniReader reader(ini->list());
    // No installation is at hand: files of the root's parent stay outside
    // the root, as the publisher places them.
    const QString refused = ProductIniChecks(updateType, QString()).problemOf(ini->list(), reader);
    if (!refused.isEmpty()) {
        found << ini->name() + QStringLiteral(": the updater refuses it: ") + refused;
        emit finished();
        return;
    }
    QList<PublishedFilesCheck::File> listed;
    for (qsizetype i = 0; i < reader.getListed().size(); ++i) {
        const ProductIniReader::Entry& entry = reader.listedAt(i);
        if (ProductIniChecks::isDeleteSection(reader.section(entry)))
            continue;
        PublishedFilesCheck::File file;
        const auto problem = ProductIniChecks::readFile(reader, entry, file.download, file.replace);
        if (problem != ProductIniChecks::NoProblem) {
            found << ini->name() + QStringLiteral(": the updater refuses it: ") +
                         ProductIniChecks::entryProblemText(reader, entry, problem);
            emit finished();
            return;
        }
        // A patch makes a file as installed: a packed one by the name and
        // content it unpacks to.
        if (!file.replace.hasUnzip())
            installedFiles.insert(DownloadFileTaskSpecification::remotePathOf(
                                      file.download.section, file.download.fileName),
                                  qMakePair(file.download.md5.toString(), file.download.size));
        else
            installedFiles.insert(
                DownloadFileTaskSpecification::remotePathOf(file.download.section,
                                                            file.replace.unzipFileName()),
                qMakePair(file.replace.unzipMd5().toString(), file.replace.unzipSize()));
        listed << file;
    }
    files =
        new PublishedFilesCheck(source, std::move(listed), QStringLiteral("the product ini"), this);
    connect(files, &PublishedFilesCheck::finished, this, &SourceVerification::filesChecked);
    files->start();
}

void SourceVerification::filesChecked()
{
    found << files->problems();
    fileCount = files->fileCount();
    byteCount = files->bytesVerified();
    // Within the product ini's bounds: it is no larger a list.
    patchList = new SignedListCheck(
        source, key, PatchList::fileName(updateType), IniDownloadTaskSpecification::MaxIniSize,
        IniDownloadTaskSpecification::MaxSignatureSize, SignedListCheck::Optional, this);
    connect(patchList, &SignedListCheck::finished, this, &SourceVerification::patchListRead);
    patchList->start();
}

void SourceVerification::patchListRead()
{
    found << patchList->problems();
    if (!patchList->reached())
        found << patchList->name() + QStringLiteral(": could not be read: ") +
                     patchList->whyUnreached();
    if (patchList->absent() || !patchList->verified()) {
        emit finished();
        return;
    }
    QList<PublishedFilesCheck::File> patchFiles = checkPatchLines(patchList->list());
    patches = new PublishedFilesCheck(source, std::move(patchFiles),
                                      QStringLiteral("the patch list"), this);
    connect(patches, &PublishedFilesCheck::finished, this, &SourceVerification::patchesChecked);
    patches->start();
}

QList<PublishedFilesCheck::File> SourceVerification::checkPatchLines(const QByteArray& list)
{
    const QString name = patchList->name();
    QList<PatchList::Entry>& entries = patchEntries;
    QString problem;
    if (!PatchList::parse(list, &entries, &problem)) {
        found << name + QStringLiteral(": the updater refuses it: ") + problem;
        return {};
    }
    QList<PublishedFilesCheck::File> patchFiles;
    // Patch path -> the line that first names it.
    QHash<QString, qsizetype> firstLine;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PatchList::Entry& entry = entries[i];
        const QString line = QStringLiteral("%1: line %2: ").arg(name).arg(i + 2);
        const QString shown = RelativePathCheck::printable(entry.target);
        const auto file = installedFiles.constFind(entry.target);
        if (file == installedFiles.cend())
            found << line + QStringLiteral("%1 is no file of the product ini").arg(shown);
        else if (file->first.compare(entry.resultMd5, Qt::CaseInsensitive) != 0 ||
                 file->second != entry.resultSize)
            found << line + QStringLiteral("the result of the patch to %1 is not the file the "
                                           "product ini lists (MD5 %2, %3 bytes)")
                                .arg(shown, file->first)
                                .arg(file->second);
        const auto first = firstLine.constFind(entry.patchPath());
        if (first != firstLine.cend()) {
            const PatchList::Entry& other = entries[*first];
            if (other.patchMd5 != entry.patchMd5 || other.patchSize != entry.patchSize)
                found << line + QStringLiteral("%1 is listed with another MD5 or size on line %2")
                                    .arg(entry.patchPath())
                                    .arg(*first + 2);
            continue;
        }
        firstLine.insert(entry.patchPath(), i);
        patchIndex.insert(entry.patchPath(), patchFiles.size());
        PublishedFilesCheck::File patch;
        patch.download.section = PatchList::patchDir();
        patch.download.fileName = entry.patchPath().section(QLatin1Char('/'), 1);
        patch.download.md5 = HexDigest(entry.patchMd5);
        patch.download.size = entry.patchSize;
        patchFiles << patch;
    }
    return patchFiles;
}

void SourceVerification::patchesChecked()
{
    found << patches->problems();
    const auto* const tree = qobject_cast<const DirectorySource*>(source);
    if (tree) {
        QList<PatchList::Entry> fetched;
        for (const PatchList::Entry& entry : std::as_const(patchEntries))
            if (patches->passed(patchIndex.value(entry.patchPath(), -1)))
                fetched << entry;
        found
            << PatchApplyCheck(tree->treeRoot(), tree->versionNumber(), updateType).check(fetched);
    }
    emit finished();
}
