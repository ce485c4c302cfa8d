#include "plan/MakeDownloadReplaceListFunc.h"

#include "app/Configuration.h"
#include "filesystem/DiskSpace.h"
#include "filesystem/ReservedNames.h"
#include "plan/LargestFirst.h"
#include "plan/PendingFileChecks.h"
#include "plan/PlanFileChecks.h"
#include "plan/ProductIniChecks.h"
#include "plan/ProductIniReader.h"
#include "tasks/ErrorCode.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <vector>

namespace {

const char* const translationContext = "MakeDownloadReplaceListFunc";

QString translated(const char* text)
{
    return QCoreApplication::translate(translationContext, text);
}

// The root ends in "/" by contract; the join works without it all the same.
QString joinPath(const QString& dir, const QString& relative)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + relative : dir + QLatin1Char('/') + relative;
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

MakeDownloadReplaceListFunc::MakeDownloadReplaceListFunc(Configuration* configuration,
                                                         bool leaveLargeChecks)
    : tempDir(configuration->tempDir)
    , updateType(configuration->updateType)
    , productIniName(ReservedNames::productIni(configuration->updateType))
    , appRoot(Configuration::getAppRootPath())
    , leaveLargeChecks(leaveLargeChecks)
{}

bool MakeDownloadReplaceListFunc::run()
{
    fileSpecifications.clear();
    // The product ini and its reader are gone before the plan is handed
    // on, so that the next stage never starts beside them.
    if (!buildPlan() || !spaceSuffices())
        return false;
    emit planBuilt(fileSpecifications);
    // The checks still running are the receiver's now.
    fileSpecifications.pendingChecks.reset();
    return true;
}

bool MakeDownloadReplaceListFunc::buildPlan()
{
    downloadRoom = 0;
    installRoom = 0;
    const QString iniPath = tempDir + QLatin1Char('/') + productIniName;
    emit message(translated(
        QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc", "Compiling download and replace list")));

    // Only ever read, so the signed file is never rewritten.
    const QByteArray bytes = readBytes(iniPath);
    const ProductIniReader ini(bytes);
    const qsizetype entryCount = ini.getListed().size();
    // Nothing is looked at before the whole file has passed: a refused name
    // must not even be hashed (it could name a device or a pipe).
    const QString problem = ProductIniChecks(updateType, appRoot).problemOf(bytes, ini);
    if (!problem.isEmpty()) {
        emit message(problem);
        return false;
    }

    // Every entry is read once before any file is looked at: an invalid
    // line ends the run where the reader reaches it, and the checks of the
    // entries before it could not change that, so none is made.
    QList<quint64> sizes;
    sizes.reserve(entryCount);
    for (qsizetype i = 0; i < entryCount; ++i) {
        PlannedEntry entry;
        PlanFileChecks::Check check;
        const auto invalid = planEntry(ini, ini.listedAt(i), entry, check);
        if (invalid == ProductIniChecks::InvalidFields)
            for (qsizetype j = 0; j <= i; ++j)
                emit progress(qreal(j + 1) / entryCount);
        if (invalid != ProductIniChecks::NoProblem) {
            emit message(ProductIniChecks::entryProblemText(ini, ini.listedAt(i), invalid));
            return false;
        }
        sizes.append(check.size);
    }
    // The entries whose checks go on beside the next stages.
    std::vector<bool> leftPending(static_cast<size_t>(entryCount), false);
    if (leaveLargeChecks)
        startPendingChecks(ini, sizes, leftPending);

    // Each entry's records are made again, from the file's bytes, where
    // they are needed: for its check, and for the plan if it goes into it.
    const auto makeCheck = [this, &ini, &leftPending](qsizetype i) {
        PlannedEntry entry;
        PlanFileChecks::Check check;
        planEntry(ini, ini.listedAt(i), entry, check);
        check.skip = leftPending[size_t(i)];
        return check;
    };
    LargestFirst largeReplaces;
    LargestFirst largeDownloads;
    const auto done = [&](qsizetype i, PlanFileChecks::Outcome outcome) {
        emit progress(qreal(i + 1) / entryCount);
        const ProductIniReader::Entry& listed = ini.listedAt(i);
        if (ProductIniChecks::isDeleteSection(ini.section(listed))) {
            if (outcome.exists)
                fileSpecifications.deleteList.append(listed.name);
            return;
        }
        if (outcome.installedPasses || leftPending[size_t(i)])
            return;
        PlannedEntry entry;
        PlanFileChecks::Check check;
        planEntry(ini, listed, entry, check);
        largeReplaces.note(fileSpecifications.replaceList.size(), check.size);
        fileSpecifications.replaceList.append(entry.replace);
        installRoom = DiskSpace::added(installRoom, DiskSpace::onDisk(check.size));
        if (outcome.fetchedPasses)
            return;
        largeDownloads.note(fileSpecifications.downloadList.size(), entry.download.size);
        downloadRoom = DiskSpace::added(downloadRoom, DiskSpace::onDisk(entry.download.size));
        fileSpecifications.downloadList.append(entry.download);
    };
    // Not squeezed: that would copy the lists while the reader is still
    // alive, the run's highest point; what they hold beyond their size is
    // never written, so it takes no memory of the machine's.
    PlanFileChecks::run(sizes, QThread::idealThreadCount(), makeCheck, done);
    largeReplaces.apply(fileSpecifications.replaceList);
    largeDownloads.apply(fileSpecifications.downloadList);
    if (fileSpecifications.pendingChecks)
        fileSpecifications.pendingChecks->plannedInstallRoom = installRoom;
    return true;
}

void MakeDownloadReplaceListFunc::startPendingChecks(const ProductIniReader& ini,
                                                     QList<quint64>& sizes,
                                                     std::vector<bool>& leftPending)
{
    QList<PendingFileChecks::Entry> entries;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        if (sizes[i] < PendingFileChecks::Threshold)
            continue;
        PlannedEntry planned;
        PendingFileChecks::Entry entry;
        planEntry(ini, ini.listedAt(i), planned, entry.check);
        if (!PendingFileChecks::mayWait(entry.check))
            continue;
        entry.download = planned.download;
        entry.replace = planned.replace;
        entries.append(entry);
        leftPending[size_t(i)] = true;
        // Nothing to wait for in the plan's own checks.
        sizes[i] = 0;
    }
    if (entries.isEmpty())
        return;
    auto pending = std::make_shared<PendingFileChecks>(std::move(entries));
    // Their own threads, beside the plan's: they started first and are the
    // largest, so they are the last to end either way.
    pending->start(QThread::idealThreadCount());
    fileSpecifications.pendingChecks = std::move(pending);
}

bool MakeDownloadReplaceListFunc::spaceSuffices()
{
    // A plan made without a session (by a test) writes nowhere.
    if (tempDir.isEmpty())
        return true;
    const QString shortage = DiskSpace::shortage(tempDir, downloadRoom, appRoot, installRoom);
    if (shortage.isEmpty())
        return true;
    emit error(shortage, ErrorCode::diskFull());
    return false;
}

ProductIniChecks::EntryProblem
MakeDownloadReplaceListFunc::planEntry(const ProductIniReader& ini,
                                       const ProductIniReader::Entry& listed, PlannedEntry& entry,
                                       PlanFileChecks::Check& check) const
{
    const QString& section = ini.section(listed);
    const QString& key = listed.name;
    if (ProductIniChecks::isDeleteSection(section)) {
        // Directories are listed too; their removal is left to fail
        // quietly later.
        entry.deletePath = key;
        check.deleteEntry = true;
        check.installedPath = joinPath(appRoot, key);
        return ProductIniChecks::NoProblem;
    }
    const auto problem = ProductIniChecks::readFile(ini, listed, entry.download, entry.replace);
    if (problem != ProductIniChecks::NoProblem)
        return problem;
    const FileDownloadSpecification& download = entry.download;
    const FileReplaceSpecification& replace = entry.replace;

    // The installation holds a packed file unpacked, the session directory
    // holds it as fetched: each copy is checked against its own digest.
    check.installedPath = joinPath(appRoot, replace.destFileName(QString()));
    check.installedMd5 = replace.hasUnzip() ? replace.unzipMd5() : download.md5;
    check.fetchedPath = tempDir + QLatin1Char('/') + key;
    check.fetchedMd5 = download.md5;
    check.size = replace.hasUnzip() ? replace.unzipSize() : download.size;
    return ProductIniChecks::NoProblem;
}
