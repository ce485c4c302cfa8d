#include "fileops/InstallJournal.h"

#include "app/Configuration.h"
#include "filesystem/ReservedNames.h"
#include "plan/RelativePathCheck.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

const QString InstallJournal::FileName = ReservedNames::journalFile();

namespace {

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

InstallJournal::InstallJournal()
    : writer([this] { onWritten(); })
    , syncs(Configuration::installationFiles())
{}

InstallJournal::~InstallJournal()
{
    close();
}

QString InstallJournal::pathIn(const QString& dir)
{
    return JournalFile::pathIn(dir);
}

bool InstallJournal::existsIn(const QString& dir)
{
    return JournalFile::existsIn(dir);
}

InstallJournal::Contents InstallJournal::read(const QString& dir)
{
    Contents contents;
    const std::optional<QByteArray> bytes = JournalFile::read(dir);
    if (!bytes)
        return contents;
    contents.found = true;

    const JournalCodec::Contents parsed = JournalCodec::parse(*bytes);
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
        case JournalCodec::PackedCommitKind:
            takeCommit(record, contents);
            break;
        case JournalCodec::BeginKind:
            break;
        }
    }
    // A commit behind damage still says that every file was in place.
    for (const JournalCodec::Record& record : parsed.afterDamage)
        if (record.kind == JournalCodec::CommitKind ||
            record.kind == JournalCodec::PackedCommitKind)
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
    return file.create(dir, JournalCodec::beginRecord());
}

bool InstallJournal::reopen(const QString& dir, const Contents& contents)
{
    close();
    if (!file.reopen(dir, contents.end))
        return false;
    stepCount = contents.stepCount;
    activeSteps = int(contents.activeSteps.size());
    for (const RollbackData& step : contents.activeSteps)
        syncs.noteStep(step);
    if (!file.reserve(file.getEnd() + activeSteps * markBytes())) {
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

bool InstallJournal::prepare(const QList<RollbackData*>& steps, QList<JournalCodec::Step>& fields,
                             qint64* recordBytes)
{
    if (!file.isOpen() || broken || steps.isEmpty())
        return false;
    QList<JournalCodec::Step> own;
    for (const RollbackData* step : steps) {
        own.append(JournalCodec::Step());
        if (!stepFields(*step, own.last()))
            return false;
    }
    // A record of these steps alone: a group of several announcements is
    // never longer than their records one by one.
    *recordBytes = JournalCodec::stepsRecord(own).size();
    // Room for this record, and for the mark of every step not undone yet,
    // these included.
    const qsizetype count = steps.size();
    if (!file.reserve(file.getEnd() + unwrittenBytes + *recordBytes +
                      (activeSteps + count) * markBytes()))
        return false;
    fields.append(own);
    return true;
}

void InstallJournal::noteRecorded(const QList<RollbackData*>& steps)
{
    for (RollbackData* step : steps) {
        step->journalId = stepCount++;
        syncs.noteStep(*step);
        ++activeSteps;
    }
}

bool InstallJournal::announceTogether(const QList<RollbackData*>& steps)
{
    flush();
    QList<JournalCodec::Step> fields;
    qint64 bytes = 0;
    if (!prepare(steps, fields, &bytes) || !file.append(JournalCodec::stepsRecord(fields)))
        return false;
    noteRecorded(steps);
    return true;
}

bool InstallJournal::announceInBackground(const QList<RollbackData*>& steps)
{
    qint64 bytes = 0;
    if (!prepare(steps, pendingFields, &bytes))
        return false;
    unwrittenBytes += bytes;
    noteRecorded(steps);
    ++announcedTicket;
    writePending();
    return true;
}

void InstallJournal::writePending()
{
    if (writer.isBusy() || pendingFields.isEmpty() || broken)
        return;
    const QByteArray record = JournalCodec::stepsRecord(pendingFields);
    pendingFields.clear();
    inFlightBytes = record.size();
    inFlightReserved = unwrittenBytes;
    inFlightTicket = announcedTicket;
    const qint64 offset = file.getEnd();
    const JournalFile* target = &file;
    writer.start([target, record, offset] { return target->writeAndSyncAt(record, offset); });
}

void InstallJournal::onWritten()
{
    bool ok = false;
    if (writer.take(&ok))
        settle(ok);
}

void InstallJournal::settle(bool ok)
{
    if (ok) {
        file.appended(inFlightBytes);
        unwrittenBytes -= inFlightReserved;
        recordedTicket = inFlightTicket;
    } else {
        // Steps with ids are not on disk: no later record could say which
        // step it means.
        broken = true;
    }
    // Waiters need not wait in the order of their announcements.
    const auto answered = [this, ok](const Waiter& waiter) {
        if (!broken && waiter.ticket > recordedTicket)
            return false;
        if (waiter.context)
            QMetaObject::invokeMethod(
                waiter.context, [done = waiter.done, ok] { done(ok); }, Qt::QueuedConnection);
        return true;
    };
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(), answered), waiters.end());
    writePending();
}

void InstallJournal::whenRecorded(QObject* context, std::function<void(bool)> done)
{
    whenRecorded(context, std::move(done), announcedTicket);
}

void InstallJournal::whenRecorded(QObject* context, std::function<void(bool)> done,
                                  quint64 announcement)
{
    if (broken || recordedTicket >= announcement) {
        const bool ok = !broken;
        QMetaObject::invokeMethod(
            context, [done = std::move(done), ok] { done(ok); }, Qt::QueuedConnection);
        return;
    }
    waiters.push_back(Waiter{context, std::move(done), announcement});
}

void InstallJournal::flush()
{
    // settle() hands the next record over; its end is waited for in turn.
    while (writer.isBusy())
        settle(writer.wait());
    if (broken) {
        pendingFields.clear();
        settle(false);
    }
}

bool InstallJournal::markUndone(int id)
{
    flush();
    if (!file.isOpen() || id < 0)
        return true;
    syncs.noteUndo();
    if (broken || !file.append(JournalCodec::undoneRecord(quint32(id)))) {
        broken = true;
        return false;
    }
    --activeSteps;
    return true;
}

bool InstallJournal::commit(const PackedPathList& deleteList)
{
    flush();
    if (!file.isOpen() || broken || (!syncs.directoriesOnDisk() && !syncs.syncDirectories()))
        return false;
    const QByteArray record = JournalCodec::commitRecord(deleteList);
    return !record.isEmpty() && file.reserve(file.getEnd() + record.size()) && file.append(record);
}

bool InstallJournal::syncDirectories()
{
    return syncs.syncDirectories();
}

void InstallJournal::startSyncing(int journalId)
{
    syncs.startSyncing(journalId);
}

bool InstallJournal::syncCreatedFiles(QString* failedPath, int* errorNumber)
{
    return syncs.syncCreatedFiles(failedPath, errorNumber);
}

void InstallJournal::close()
{
    flush();
    syncs.stop();
    file.close();
}

bool InstallJournal::remove()
{
    // What the steps and their undos did to the directories must be on disk
    // before the journal that would repeat the undos goes; a journal that
    // took no step has nothing to wait for.
    if (syncs.hasChanges() && !syncs.directoriesOnDisk())
        syncs.syncDirectories();
    close();
    return file.remove();
}

bool InstallJournal::removeIn(const QString& dir)
{
    return JournalFile::removeIn(dir);
}

bool InstallJournal::removeAfterDeletions(const QString& dir, const PackedPathList& deleted)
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
    InstallSyncs::syncDirectoriesOf(Configuration::installationFiles(), directories.values());
    return removeIn(dir);
}
