#include "fileops/InstallJournal.h"

#include "app/Configuration.h"
#include "fileops/JournalCodec.h"
#include "fileops/LinkSafeFileOps.h"
#include "filesystem/DiskSync.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/ReservedNames.h"
#include "plan/RelativePathCheck.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString InstallJournal::FileName = ReservedNames::journalFile();

namespace {

constexpr qint64 MaxJournalBytes = 256 * 1024 * 1024;
// The room is reserved a block at a time.
constexpr qint64 ReserveChunk = 4096;

// Every mark has the same size; this much stays reserved per step not yet
// undone.
qint64 markBytes()
{
    static const qint64 size = JournalCodec::undoneRecord(0).size();
    return size;
}

// The root as the tasks join it to the paths they work on.
QString installationRoot()
{
    const QString root = Configuration::getAppRootPath();
    return root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
}

// A path of the installation as the journal stores it; empty for a path
// that is not below the root, which is never recorded.
QString relativeToRoot(const QString& path)
{
    const QString root = installationRoot();
    if (!path.startsWith(root))
        return QString();
    const QString relative = path.mid(root.size());
    return RelativePathCheck::checkDeletePath(relative) == RelativePathCheck::Acceptable
               ? relative
               : QString();
}

// The reverse, for what was read back: only paths that stay in the
// installation (one leading "../" at most) are ever acted on.
QString fromJournal(const QString& relative)
{
    if (RelativePathCheck::checkDeletePath(relative) != RelativePathCheck::Acceptable)
        return QString();
    return installationRoot() + relative;
}

bool isScratchName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.update-[0-9a-f]{16}$"));
    return pattern.match(name).hasMatch();
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString directoryPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool writeAllAt(int fd, const char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

// A directory an undo has removed again has nothing left to sync.
bool syncDirectoryIfThere(const QString& entry)
{
    return LinkSafeFileOps::syncDirectoryOf(entry) || errno == ENOENT || errno == ENOTDIR;
}

bool isOwnRegularFile(int fd, struct stat& status)
{
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// A step read back, as a step in the installation; false when it names
// anything outside it or does not make sense.
bool toRollbackData(const JournalCodec::Step& fields, RollbackData& step)
{
    const bool displacing = !fields.displacedPath.isEmpty();
    if (fields.operation > RollbackData::CreateDir)
        return false;
    if (displacing) {
        step.displacedPath = fromJournal(fields.displacedPath);
        step.displacedInode = fields.displacedInode;
        if (fields.operation != RollbackData::CreateFile || step.displacedPath.isEmpty())
            return false;
    }
    step.operation = RollbackData::Operation(fields.operation);
    step.path = fromJournal(fields.path);
    if (step.path.isEmpty())
        return false;
    if (step.operation == RollbackData::Rename) {
        step.previousPath = fromJournal(fields.previousPath);
        if (step.previousPath.isEmpty())
            return false;
    }
    if (!fields.scratchName.isEmpty()) {
        if (step.operation != RollbackData::CreateFile || !isScratchName(fields.scratchName))
            return false;
        step.scratchPath = directoryPart(step.path) + fields.scratchName;
    }
    return true;
}

void takeCommit(const JournalCodec::Record& record, InstallJournal::Contents& contents)
{
    contents.committed = true;
    contents.deleteList.clear();
    for (const QString& relative : record.deleteList)
        if (!fromJournal(relative).isEmpty())
            contents.deleteList << relative;
}

} // namespace

InstallJournal::~InstallJournal()
{
    close();
}

QString InstallJournal::pathIn(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + FileName : dir + QLatin1Char('/') + FileName;
}

bool InstallJournal::existsIn(const QString& dir)
{
    struct stat status;
    return ::lstat(QFile::encodeName(pathIn(dir)).constData(), &status) == 0;
}

InstallJournal::Contents InstallJournal::read(const QString& dir)
{
    Contents contents;
    const FileDescriptor fd(::open(QFile::encodeName(pathIn(dir)).constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!fd.isValid() || !isOwnRegularFile(fd.get(), status))
        return contents;
    contents.found = true;
    QByteArray bytes(qMin<qint64>(status.st_size, MaxJournalBytes), Qt::Uninitialized);
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, size_t(bytes.size() - have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += got;
    }
    bytes.truncate(have);

    const JournalCodec::Contents parsed = JournalCodec::parse(bytes);
    contents.end = parsed.end;
    contents.damaged = parsed.damaged;
    contents.damagedAt = parsed.damagedAt;
    QList<RollbackData> steps;
    QList<bool> active;
    for (const JournalCodec::Record& record : parsed.records) {
        switch (record.kind) {
        case JournalCodec::StepKind:
        case JournalCodec::DisplacingStepKind:
        case JournalCodec::StepGroupKind:
            for (qsizetype i = 0; i < record.steps.size(); ++i) {
                // A step that does not read back is counted, so that the
                // ids of the later ones stay right, but never acted on.
                RollbackData step(RollbackData::CreateFile, QString());
                const bool usable = record.readable[i] && toRollbackData(record.steps[i], step);
                step.journalId = int(steps.size());
                steps << step;
                active << usable;
            }
            break;
        case JournalCodec::UndoneKind:
            if (record.undoneId < quint32(active.size()))
                active[qsizetype(record.undoneId)] = false;
            break;
        case JournalCodec::CommitKind:
            takeCommit(record, contents);
            break;
        case JournalCodec::BeginKind:
            break;
        }
    }
    // A commit behind damage still says that every file was in place.
    for (const JournalCodec::Record& record : parsed.afterDamage)
        if (record.kind == JournalCodec::CommitKind)
            takeCommit(record, contents);
    contents.stepCount = int(steps.size());
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (active[i])
            contents.activeSteps << steps[i];
    return contents;
}

bool InstallJournal::create(const QString& dir)
{
    close();
    journalDir = dir;
    filePath = pathIn(dir);
    fd = ::open(QFile::encodeName(filePath).constData(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The journal's own name must be on disk before the first step is.
    if (!append(JournalCodec::beginRecord()) ||
        !DiskSync::syncDirectory(QFile::encodeName(journalDir).constData())) {
        remove();
        return false;
    }
    return true;
}

bool InstallJournal::reopen(const QString& dir, const Contents& contents)
{
    close();
    journalDir = dir;
    filePath = pathIn(dir);
    fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || !isOwnRegularFile(fd, status)) {
        close();
        return false;
    }
    end = contents.end;
    // What an interruption left of a torn record behind the last sound one
    // is cleared before anything is written after that: the records written
    // now must never be followed by remains that read as more of them.
    reserved = end;
    if (status.st_size > end) {
        const QByteArray zeros(int(qMin<qint64>(status.st_size, MaxJournalBytes) - end), '\0');
        if (!writeAllAt(fd, zeros.constData(), zeros.size(), end) || !DiskSync::syncData(fd)) {
            close();
            return false;
        }
        reserved = end + zeros.size();
    }
    stepCount = contents.stepCount;
    activeSteps = int(contents.activeSteps.size());
    for (const RollbackData& step : contents.activeSteps)
        noteDirectories(step);
    if (!reserve(end + activeSteps * markBytes())) {
        close();
        return false;
    }
    return true;
}

bool InstallJournal::stepFields(const RollbackData& step, JournalCodec::Step& fields)
{
    fields.operation = quint8(step.operation);
    fields.path = relativeToRoot(step.path);
    fields.previousPath =
        step.previousPath.isNull() ? QString() : relativeToRoot(step.previousPath);
    if (fields.path.isEmpty() || (!step.previousPath.isNull() && fields.previousPath.isEmpty()))
        return false;
    fields.scratchName = lastComponent(step.scratchPath);
    if (!step.scratchPath.isEmpty() &&
        (!isScratchName(fields.scratchName) ||
         directoryPart(step.scratchPath) != directoryPart(step.path)))
        return false;
    if (step.displacedPath.isEmpty())
        return true;
    fields.displacedPath = relativeToRoot(step.displacedPath);
    fields.displacedInode = step.displacedInode;
    return step.operation == RollbackData::CreateFile && !fields.displacedPath.isEmpty();
}

int InstallJournal::announce(const RollbackData& step)
{
    RollbackData copy = step;
    QList<RollbackData*> steps{&copy};
    return announceTogether(steps) ? copy.journalId : -1;
}

bool InstallJournal::announceTogether(const QList<RollbackData*>& steps)
{
    if (fd < 0 || broken || steps.isEmpty())
        return false;
    QList<JournalCodec::Step> fields;
    for (const RollbackData* step : steps) {
        fields.append(JournalCodec::Step());
        if (!stepFields(*step, fields.last()))
            return false;
    }
    const QByteArray record = JournalCodec::stepsRecord(fields);
    // Room for this record, and for the mark of every step not undone yet,
    // these included.
    const qsizetype count = steps.size();
    if (!reserve(end + record.size() + (activeSteps + count) * markBytes()) || !append(record))
        return false;
    for (RollbackData* step : steps) {
        noteDirectories(*step);
        ++activeSteps;
        step->journalId = stepCount++;
    }
    return true;
}

bool InstallJournal::markUndone(int id)
{
    if (fd < 0 || id < 0)
        return true;
    // An undo changes a directory again.
    directoriesSynced = false;
    if (broken || !append(JournalCodec::undoneRecord(quint32(id)))) {
        broken = true;
        return false;
    }
    --activeSteps;
    return true;
}

bool InstallJournal::commit(const QStringList& deleteList)
{
    if (fd < 0 || broken || (!directoriesSynced && !syncDirectories()))
        return false;
    const QByteArray record = JournalCodec::commitRecord(deleteList);
    return reserve(end + record.size()) && append(record);
}

QStringList InstallJournal::oneEntryPerDirectory() const
{
    QHash<QString, QString> directories;
    for (const QString& entry : changedEntries)
        directories.insert(directoryPart(entry), entry);
    return directories.values();
}

bool InstallJournal::syncDirectories()
{
    directoriesSynced = syncDirectoriesOf(oneEntryPerDirectory());
    return directoriesSynced;
}

bool InstallJournal::syncDirectoriesOf(const QStringList& entries)
{
    FileSyncQueue queue(syncDirectoryIfThere);
    for (const QString& entry : entries)
        queue.add(entry);
    return queue.waitForAll().empty();
}

FileSyncQueue& InstallJournal::syncing()
{
    if (!syncQueue)
        syncQueue = std::make_unique<FileSyncQueue>(LinkSafeFileOps::syncFile);
    return *syncQueue;
}

void InstallJournal::startSyncing(const QString& createdPath)
{
    if (handedToSync.contains(createdPath))
        return;
    handedToSync.insert(createdPath);
    syncing().add(createdPath);
}

bool InstallJournal::syncCreatedFiles(QString* failedPath, int* errorNumber)
{
    for (const QString& path : std::as_const(createdFiles))
        startSyncing(path);
    // Every file is in place, so the directories are as the commit leaves
    // them: synced beside the files rather than after them. A directory
    // that fails is synced again, and reported, by the commit.
    for (const QString& entry : oneEntryPerDirectory())
        syncing().add(entry, syncDirectoryIfThere);
    std::vector<FileSyncQueue::Failure> failures = syncing().waitForAll();
    // A later call syncs everything again.
    handedToSync.clear();
    const auto directoryFailed = [](const FileSyncQueue::Failure& failure) {
        return failure.sync == syncDirectoryIfThere;
    };
    directoriesSynced = std::none_of(failures.begin(), failures.end(), directoryFailed);
    failures.erase(std::remove_if(failures.begin(), failures.end(), directoryFailed),
                   failures.end());
    if (failures.empty())
        return true;
    // The first failure in the order of the steps, whichever sync met it
    // first.
    QHash<QString, qsizetype> order;
    for (qsizetype i = createdFiles.size() - 1; i >= 0; --i)
        order.insert(createdFiles[i], i);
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

void InstallJournal::close()
{
    // No sync still running on a file an undo or a later run may touch.
    syncQueue.reset();
    handedToSync.clear();
    directoriesSynced = false;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool InstallJournal::remove()
{
    // What the steps and their undos did to the directories must be on disk
    // before the journal that would repeat the undos goes; a journal that
    // took no step has nothing to wait for.
    if (!changedEntries.isEmpty() && !directoriesSynced)
        syncDirectories();
    close();
    if (filePath.isEmpty())
        return true;
    const bool removed = ::unlink(QFile::encodeName(filePath).constData()) == 0 || errno == ENOENT;
    DiskSync::syncDirectory(QFile::encodeName(journalDir).constData());
    return removed;
}

bool InstallJournal::removeIn(const QString& dir)
{
    InstallJournal journal;
    journal.journalDir = dir;
    journal.filePath = pathIn(dir);
    return journal.remove();
}

bool InstallJournal::removeAfterDeletions(const QString& dir, const QStringList& deleted)
{
    // The deletions a committed journal describes must be on disk before
    // it goes: otherwise a power loss could bring back old copies that no
    // record would remove any more.
    QHash<QString, QString> directories;
    for (const QString& relative : deleted) {
        const QString path = fromJournal(relative);
        if (!path.isEmpty())
            directories.insert(directoryPart(path), path);
    }
    syncDirectoriesOf(directories.values());
    return removeIn(dir);
}

bool InstallJournal::append(const QByteArray& record)
{
    if (!writeAllAt(fd, record.constData(), record.size(), end) || !DiskSync::syncData(fd))
        return false;
    end += record.size();
    reserved = qMax(reserved, end);
    return true;
}
bool InstallJournal::reserve(qint64 size)
{
    if (size <= reserved)
        return true;
    // Zeros written now are blocks the later records overwrite without
    // needing more room; a zero length also ends the journal when read.
    const qint64 target = (size / ReserveChunk + 1) * ReserveChunk;
    const QByteArray zeros(int(target - reserved), '\0');
    if (!writeAllAt(fd, zeros.constData(), zeros.size(), reserved))
        return false;
    reserved = target;
    return true;
}

void InstallJournal::noteDirectories(const RollbackData& step)
{
    // A step after the syncs changes a directory again.
    directoriesSynced = false;
    if (step.operation == RollbackData::CreateFile)
        createdFiles << step.path;
    changedEntries.insert(step.path);
    if (!step.previousPath.isNull())
        changedEntries.insert(step.previousPath);
}
