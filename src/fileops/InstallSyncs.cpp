#include "fileops/InstallSyncs.h"

#include "fileops/RollbackData.h"

#include <QHash>

#include <algorithm>
#include <cerrno>

namespace {

QString directoryPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

FileSyncQueue::Sync fileSync(const LinkSafeFileOps& files)
{
    return [files](const QString& path) { return files.syncFile(path); };
}

// A directory an undo has removed again has nothing left to sync.
FileSyncQueue::Sync directorySync(const LinkSafeFileOps& files)
{
    return [files](const QString& entry) {
        return files.syncDirectoryOf(entry) || errno == ENOENT || errno == ENOTDIR;
    };
}

} // namespace

InstallSyncs::InstallSyncs(const LinkSafeFileOps& files)
    : files(files)
{}

InstallSyncs::~InstallSyncs()
{
    stop();
}

void InstallSyncs::noteStep(const RollbackData& step)
{
    // A step after the syncs changes a directory again.
    directoriesSynced = false;
    if (step.operation == RollbackData::CreateFile) {
        // Its path is all a sync needs.
        createdSteps.append(RollbackData(RollbackData::CreateFile, step.path));
        createdIds.append(step.journalId);
    }
    noteEntry(step.path);
    if (!step.previousPath.isNull())
        noteEntry(step.previousPath);
}

void InstallSyncs::noteEntry(const QString& entry)
{
    // The first entry stays: any entry names its directory for the sync.
    const QString directory = directoryPart(entry);
    if (!changedDirectories.contains(directory))
        changedDirectories.insert(directory, entry);
}

FileSyncQueue& InstallSyncs::queue()
{
    if (!syncQueue)
        syncQueue = std::make_unique<FileSyncQueue>(fileSync(files), directorySync(files));
    return *syncQueue;
}

void InstallSyncs::startSyncing(int journalId)
{
    const auto found = std::lower_bound(createdIds.cbegin(), createdIds.cend(), journalId);
    // A step that created nothing, or one not found: the commit syncs
    // every file anyway.
    if (found != createdIds.cend() && *found == journalId)
        handOver(found - createdIds.cbegin());
}

void InstallSyncs::handOver(qsizetype created)
{
    if (handedToSync.size() < createdSteps.size())
        handedToSync.resize(createdSteps.size());
    if (handedToSync.testBit(created))
        return;
    handedToSync.setBit(created);
    queue().add(createdSteps.at(created).path);
}

bool InstallSyncs::syncCreatedFiles(QString* failedPath, int* errorNumber)
{
    // In rounds, so that the queue holds a round's paths rather than those
    // of the whole installation.
    constexpr qsizetype Round = 4096;
    std::vector<FileSyncQueue::Failure> failures;
    for (qsizetype from = 0; from < createdSteps.size(); from += Round) {
        const qsizetype to = std::min(from + Round, createdSteps.size());
        for (qsizetype i = from; i < to; ++i)
            handOver(i);
        if (to == createdSteps.size())
            break;
        std::vector<FileSyncQueue::Failure> round = queue().waitForAll();
        failures.insert(failures.end(), round.begin(), round.end());
    }
    // Every file is in place, so the directories are as the commit leaves
    // them: synced beside the files rather than after them.
    for (const QString& entry : oneEntryPerDirectory())
        queue().add(entry, FileSyncQueue::DirectorySync);
    std::vector<FileSyncQueue::Failure> last = queue().waitForAll();
    failures.insert(failures.end(), last.begin(), last.end());
    // A later call syncs everything again.
    handedToSync = QBitArray();
    const auto directoryFailed = [](const FileSyncQueue::Failure& failure) {
        return failure.kind == FileSyncQueue::DirectorySync;
    };
    directoriesSynced = std::none_of(failures.begin(), failures.end(), directoryFailed);
    failures.erase(std::remove_if(failures.begin(), failures.end(), directoryFailed),
                   failures.end());
    if (failures.empty())
        return true;
    // The first failure in the order of the steps, whichever sync met it
    // first.
    QHash<QString, qsizetype> order;
    for (qsizetype i = createdSteps.size() - 1; i >= 0; --i)
        order.insert(createdSteps.at(i).path, i);
    const FileSyncQueue::Failure* first = &failures.front();
    for (const FileSyncQueue::Failure& failure : failures)
        if (order.value(failure.path) < order.value(first->path))
            first = &failure;
    if (failedPath)
        *failedPath = first->path;
    if (errorNumber)
        *errorNumber = first->errorNumber;
    return false;
}

bool InstallSyncs::syncDirectories()
{
    directoriesSynced = syncDirectoriesOf(files, oneEntryPerDirectory());
    return directoriesSynced;
}

bool InstallSyncs::syncDirectoriesOf(const LinkSafeFileOps& files, const QStringList& entries)
{
    FileSyncQueue queue(fileSync(files), directorySync(files));
    for (const QString& entry : entries)
        queue.add(entry, FileSyncQueue::DirectorySync);
    return queue.waitForAll().empty();
}

void InstallSyncs::stop()
{
    // No sync still running on a file an undo or a later run may touch.
    syncQueue.reset();
    handedToSync = QBitArray();
    directoriesSynced = false;
}
