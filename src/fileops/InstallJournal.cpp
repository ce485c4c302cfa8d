#include "fileops/InstallJournal.h"

#include "app/Configuration.h"
#include "app/FileDescriptor.h"
#include "fileops/LinkSafeFileOps.h"
#include "plan/RelativePathCheck.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

const QString InstallJournal::FileName = QStringLiteral(".install-journal");

namespace {

enum RecordKind : quint8 {
    BeginRecord = 1,
    StepRecord = 2,
    UndoneRecord = 3,
    CommitRecord = 4,
    // A created file recorded together with the rename that moves the
    // installed file out of its way: the step's fields, then where that
    // file goes and its inode.
    DisplacingStepRecord = 5,
};

constexpr quint32 FormatVersion = 1;
constexpr int HeaderBytes = 8; // length and CRC-32, little-endian
constexpr quint32 MaxRecordBytes = 16 * 1024 * 1024;
constexpr qint64 MaxJournalBytes = 256 * 1024 * 1024;
// The room is reserved a block at a time.
constexpr qint64 ReserveChunk = 4096;

QDataStream& prepared(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    return stream;
}

void putUint32(QByteArray& bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

quint32 getUint32(const char* bytes)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

quint32 checksum(const QByteArray& payload)
{
    return quint32(
        ::crc32(0L, reinterpret_cast<const Bytef*>(payload.constData()), uInt(payload.size())));
}

QByteArray framed(const QByteArray& payload)
{
    QByteArray record;
    putUint32(record, quint32(payload.size()));
    putUint32(record, checksum(payload));
    return record + payload;
}

QByteArray beginPayload()
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    prepared(stream) << quint8(BeginRecord) << FormatVersion;
    return payload;
}

QByteArray undonePayload(int id)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    prepared(stream) << quint8(UndoneRecord) << quint32(id);
    return payload;
}

// Every mark has the same size; this much stays reserved per step not yet
// undone.
qint64 markBytes()
{
    static const qint64 size = framed(undonePayload(0)).size();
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

// Systems and file systems that cannot sync a descriptor say so with
// EINVAL (or EROFS); there is nothing more to be done for them.
bool synced(int result)
{
    return result == 0 || errno == EINVAL || errno == EROFS;
}

bool syncDirectory(const QString& dir)
{
    const FileDescriptor fd(
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.isValid() && synced(::fsync(fd.get()));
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

// One step record's contents; false when it does not read as one.
bool readStep(QDataStream& stream, RollbackData& step, bool displacing)
{
    quint8 operation = 0;
    QString path, previousPath, scratchName, displacedPath;
    quint64 displacedInode = 0;
    stream >> operation >> path >> previousPath >> scratchName;
    if (displacing)
        stream >> displacedPath >> displacedInode;
    if (stream.status() != QDataStream::Ok || operation > RollbackData::CreateDir)
        return false;
    if (displacing) {
        step.displacedPath = fromJournal(displacedPath);
        step.displacedInode = displacedInode;
        if (operation != RollbackData::CreateFile || step.displacedPath.isEmpty())
            return false;
    }
    step.operation = RollbackData::Operation(operation);
    step.path = fromJournal(path);
    if (step.path.isEmpty())
        return false;
    if (step.operation == RollbackData::Rename) {
        step.previousPath = fromJournal(previousPath);
        if (step.previousPath.isEmpty())
            return false;
    }
    if (!scratchName.isEmpty()) {
        if (step.operation != RollbackData::CreateFile || !isScratchName(scratchName))
            return false;
        step.scratchPath = directoryPart(step.path) + scratchName;
    }
    return true;
}

} // namespace

InstallJournal::~InstallJournal()
{
    close();
}

QString InstallJournal::pathIn(const QString& sessionDir)
{
    return sessionDir + QLatin1Char('/') + FileName;
}

bool InstallJournal::existsIn(const QString& sessionDir)
{
    struct stat status;
    return ::lstat(QFile::encodeName(pathIn(sessionDir)).constData(), &status) == 0;
}

InstallJournal::Contents InstallJournal::read(const QString& sessionDir)
{
    Contents contents;
    const FileDescriptor fd(::open(QFile::encodeName(pathIn(sessionDir)).constData(),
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

    QList<RollbackData> steps;
    QList<bool> active;
    qint64 at = 0;
    bool begun = false;
    while (at + HeaderBytes <= bytes.size()) {
        const quint32 length = getUint32(bytes.constData() + at);
        const quint32 sum = getUint32(bytes.constData() + at + 4);
        // A zero length is the reserved space behind the last record; one
        // that does not fit or does not match its sum was torn.
        if (length == 0 || length > MaxRecordBytes || at + HeaderBytes + length > bytes.size())
            break;
        const QByteArray payload = bytes.mid(at + HeaderBytes, length);
        if (checksum(payload) != sum)
            break;
        QDataStream stream(payload);
        prepared(stream);
        quint8 kind = 0;
        stream >> kind;
        if (!begun) {
            quint32 version = 0;
            stream >> version;
            if (kind != BeginRecord || version != FormatVersion)
                break;
            begun = true;
        } else if (kind == StepRecord || kind == DisplacingStepRecord) {
            // A step that does not read back is counted, so that the ids of
            // the later ones stay right, but never acted on.
            RollbackData step(RollbackData::CreateFile, QString());
            const bool usable = readStep(stream, step, kind == DisplacingStepRecord);
            step.journalId = int(steps.size());
            steps << step;
            active << usable;
        } else if (kind == UndoneRecord) {
            quint32 id = 0;
            stream >> id;
            if (stream.status() != QDataStream::Ok)
                break;
            if (id < quint32(active.size()))
                active[qsizetype(id)] = false;
        } else if (kind == CommitRecord) {
            QStringList deleteList;
            stream >> deleteList;
            if (stream.status() != QDataStream::Ok)
                break;
            contents.committed = true;
            contents.deleteList.clear();
            for (const QString& relative : std::as_const(deleteList))
                if (!fromJournal(relative).isEmpty())
                    contents.deleteList << relative;
        } else {
            break;
        }
        at += HeaderBytes + length;
        contents.end = at;
    }
    contents.stepCount = int(steps.size());
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (active[i])
            contents.activeSteps << steps[i];
    return contents;
}

bool InstallJournal::create(const QString& dir)
{
    close();
    sessionDir = dir;
    filePath = pathIn(dir);
    fd = ::open(QFile::encodeName(filePath).constData(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The journal's own name must be on disk before the first step is.
    if (!append(beginPayload()) || !syncDirectory(sessionDir)) {
        remove();
        return false;
    }
    return true;
}

bool InstallJournal::reopen(const QString& dir, const Contents& contents)
{
    close();
    sessionDir = dir;
    filePath = pathIn(dir);
    fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || !isOwnRegularFile(fd, status)) {
        close();
        return false;
    }
    end = contents.end;
    reserved = qMax<qint64>(end, status.st_size);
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

QByteArray InstallJournal::stepPayload(const RollbackData& step)
{
    const QString path = relativeToRoot(step.path);
    const QString previousPath =
        step.previousPath.isNull() ? QString() : relativeToRoot(step.previousPath);
    if (path.isEmpty() || (!step.previousPath.isNull() && previousPath.isEmpty()))
        return QByteArray();
    const QString scratchName = lastComponent(step.scratchPath);
    if (!step.scratchPath.isEmpty() &&
        (!isScratchName(scratchName) ||
         directoryPart(step.scratchPath) != directoryPart(step.path)))
        return QByteArray();
    const bool displacing = !step.displacedPath.isEmpty();
    const QString displacedPath = displacing ? relativeToRoot(step.displacedPath) : QString();
    if (displacing && (step.operation != RollbackData::CreateFile || displacedPath.isEmpty()))
        return QByteArray();

    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    prepared(stream) << quint8(displacing ? DisplacingStepRecord : StepRecord)
                     << quint8(step.operation) << path << previousPath << scratchName;
    if (displacing)
        stream << displacedPath << quint64(step.displacedInode);
    return payload;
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
    QList<QByteArray> payloads;
    qint64 bytes = 0;
    for (const RollbackData* step : steps) {
        payloads << stepPayload(*step);
        if (payloads.last().isEmpty())
            return false;
        bytes += HeaderBytes + payloads.last().size();
    }
    // Room for these records, and for the mark of every step not undone
    // yet, these included.
    const qsizetype count = steps.size();
    if (!reserve(end + bytes + (activeSteps + count) * markBytes()) || !append(payloads))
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
    if (broken || !append(undonePayload(id))) {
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
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    prepared(stream) << quint8(CommitRecord) << deleteList;
    return reserve(end + HeaderBytes + payload.size()) && append(payload);
}

QStringList InstallJournal::oneEntryPerDirectory() const
{
    QHash<QString, QString> directories;
    for (const QString& entry : changedEntries)
        directories.insert(directoryPart(entry), entry);
    return directories.values();
}

bool InstallJournal::syncDirectories() const
{
    FileSyncQueue queue(syncDirectoryIfThere);
    for (const QString& entry : oneEntryPerDirectory())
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
    close();
    if (filePath.isEmpty())
        return true;
    const bool removed = ::unlink(QFile::encodeName(filePath).constData()) == 0 || errno == ENOENT;
    syncDirectory(sessionDir);
    return removed;
}

bool InstallJournal::removeIn(const QString& dir)
{
    InstallJournal journal;
    journal.sessionDir = dir;
    journal.filePath = pathIn(dir);
    return journal.remove();
}

bool InstallJournal::append(const QByteArray& payload)
{
    return append(QList<QByteArray>{payload});
}

bool InstallJournal::append(const QList<QByteArray>& payloads)
{
    // One write and one sync for all of them.
    QByteArray records;
    for (const QByteArray& payload : payloads)
        records += framed(payload);
    if (!writeAllAt(fd, records.constData(), records.size(), end) || !synced(::fdatasync(fd)))
        return false;
    end += records.size();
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
