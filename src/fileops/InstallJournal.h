#pragma once

#include "fileops/InstallSyncs.h"
#include "fileops/JournalCodec.h"
#include "fileops/JournalFile.h"
#include "fileops/JournalWriter.h"
#include "fileops/RollbackData.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

// The installation's journal kept on disk, in the installation root (a
// name the updater keeps for itself, ReservedNames), beside the journal in
// memory: an installation interrupted at any moment (the process killed,
// the power lost) is undone or completed by the next run from it
// (InstallRecovery). It lives on the installation's own file system, so a
// power loss cannot take it from the installation it describes, as it
// could from a temporary directory in memory.
//
// It is written ahead: every step is recorded, and the record synced to
// disk, before the step is taken; a step that is undone, or that failed
// without effect, is marked so afterwards, again synced before anything
// else is undone. So the steps the journal holds as taken are always those
// that took effect, plus at most the one in progress, whose undo finds
// nothing to do when it never happened. A replaced file's rename and its
// new file are recorded together, in one record with one sync: the new
// file's undo then finds out from where the rename puts the installed file
// whether it was taken (RollbackData::displacedPath). The files created
// are written without waiting for the disk (ScratchFile::SyncLater): until
// the commit a power loss has them undone, whatever they hold. When every
// file is in place, the files and the directories that received them are
// synced to disk, many at once, and only when all of those syncs have
// ended is a commit record with the files to delete written: from then on
// the installation is complete, and an interruption is finished by
// deleting them. The journal goes only once what it describes is on disk:
// the undos' directories before an undone journal goes, the deletions'
// before a committed one does.
//
// Space for the marks is reserved while the steps are recorded, so that a
// disk that fills up in between cannot keep an undo from being recorded.
// Should a mark still fail to be written, the journal counts as broken:
// nothing more may be undone in this run, the rest is left to the next.
//
// Three parts: the bytes are JournalCodec's, one record per write, so a
// record torn by an interruption ends the journal, and since a record is
// synced before its step, a torn record's step was never taken (a record
// damaged in the middle, with sound records after it, is reported as damage
// instead, Contents::damaged); the file is JournalFile; when the
// installation's files and directories must be on the disk is
// InstallSyncs'. Paths are stored relative to the installation root and
// resolved against it when read.
class InstallJournal
{
public:
    static const QString FileName;

    // What a journal on disk holds.
    struct Contents
    {
        bool found = false;
        bool committed = false;
        // The steps taken and not undone, oldest first, with their
        // journalId; paths as paths in the installation.
        QList<RollbackData> activeSteps;
        // After a commit: what remains to delete, relative to the root.
        PackedPathList deleteList;
        int stepCount = 0;
        // Where the last sound record ends.
        qint64 end = 0;
        // A record in the middle could not be read: what the journal holds
        // is not known, and the steps above are only those before it.
        bool damaged = false;
        qint64 damagedAt = -1;
    };

    InstallJournal();
    ~InstallJournal();
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;

    // `dir` is the installation root (or, for a journal an earlier version
    // of the updater left, its session directory).
    static QString pathIn(const QString& dir);
    // A journal's contents; `found` false when there is none (or it is not
    // a regular file of ours).
    static Contents read(const QString& dir);
    // Whether a journal is in `dir`, sound or not.
    static bool existsIn(const QString& dir);

    // Starts a new journal in `dir`; fails if an entry has its name.
    bool create(const QString& dir);
    // Opens the journal of `contents`, read from `dir`, to record undos in
    // it.
    bool reopen(const QString& dir, const Contents& contents);

    bool isOpen() const { return file.isOpen(); }
    bool isBroken() const { return broken; }
    QString path() const { return file.path(); }
    bool hasActiveSteps() const { return activeSteps > 0; }

    // Records `step` before it is taken; its journalId, or -1 when it could
    // not be recorded, and then it must not be taken.
    int announce(const RollbackData& step);
    // Records several steps, to be taken in this order, with one write and
    // one sync, and gives each its journalId; false when they could not be
    // recorded, and then none may be taken. Every one of them must have an
    // undo that finds nothing to do when it was never taken, also when the
    // steps before it were (see RollbackData::displacedPath).
    bool announceTogether(const QList<RollbackData*>& steps);
    // Records several steps as announceTogether() does, but in the
    // background: they get their journalIds at once and reach the disk on
    // the journal's writer thread, together with whatever else is announced
    // while the write before is under way, in one record with one sync (a
    // group of steps from several files is still steps each of whose undo
    // finds nothing to do when it was never taken). None of them may be
    // taken before whenRecorded() says they are on disk. False, and no ids,
    // when they cannot be recorded. Every other call waits for the records
    // under way first, so the records keep the order of the calls.
    bool announceInBackground(const QList<RollbackData*>& steps);
    // Calls `done` on `context`'s thread, through its event loop, once
    // every step announced so far is on disk (true) or could not be put
    // there (false; the journal is broken then).
    void whenRecorded(QObject* context, std::function<void(bool)> done);
    // The same for the steps announced up to the announcement that
    // lastAnnouncement() named: those announced after it are not waited
    // for.
    void whenRecorded(QObject* context, std::function<void(bool)> done, quint64 announcement);
    // Names the latest announcement made in the background.
    quint64 lastAnnouncement() const { return announcedTicket; }
    // Records that the step `id` was undone or had no effect. False (the
    // journal is broken from then on) when that could not be recorded.
    bool markUndone(int id);
    // Starts syncing the file the recorded step `journalId` has created (if
    // it created one), in the background:
    // for an installation whose last files are under way, so that the
    // commit finds the data of the others on disk already. Each sync started
    // here makes the journal's own syncs wait for that file's data too.
    void startSyncing(int journalId);
    // Syncs the contents of every file a recorded step created to disk, and
    // waits for those startSyncing() was given; the directories the commit
    // syncs are synced at the same time. False when one could not be
    // synced; `failedPath` and `errorNumber` then say which (the first in
    // the order of the steps) and why. Due before commit().
    bool syncCreatedFiles(QString* failedPath, int* errorNumber);
    // Syncs the directories of every step recorded, then records that the
    // installation is complete and what is to be deleted (relative paths).
    bool commit(const PackedPathList& deleteList);
    // Syncs the directories in which the steps created, renamed or removed
    // entries, as the commit does, and as an undo needs before the journal
    // goes.
    bool syncDirectories();

    void close();
    // Closes the journal and removes its file, once the directories its
    // steps and undos changed are on disk.
    bool remove();
    static bool removeIn(const QString& dir);
    // Removes the committed journal in `dir` once the deletions it lists
    // (relative to the root) have reached the disk.
    static bool removeAfterDeletions(const QString& dir, const PackedPathList& deleted);

private:
    static bool stepFields(const RollbackData& step, JournalCodec::Step& fields);
    // The fields of `steps`, and room for their record and marks; false
    // when they cannot be recorded. `unwritten` more bytes go before them.
    bool prepare(const QList<RollbackData*>& steps, QList<JournalCodec::Step>& fields,
                 qint64* recordBytes);
    void noteRecorded(const QList<RollbackData*>& steps);
    // Hands the steps announced in the background to the writer, unless it
    // is busy.
    void writePending();
    void onWritten();
    void settle(bool ok);
    // Waits until every step announced in the background is on disk or
    // could not be put there.
    void flush();

    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void(bool)> done;
        quint64 ticket = 0;
    };

    JournalFile file;
    JournalWriter writer;
    // Announced in the background and not handed to the writer yet.
    QList<JournalCodec::Step> pendingFields;
    // Bytes announced in the background and not on disk yet, at most; and
    // those of the record the writer has.
    qint64 unwrittenBytes = 0;
    qint64 inFlightBytes = 0;
    qint64 inFlightReserved = 0;
    // Each background announcement's number; the last one the writer has,
    // and the last one on disk.
    quint64 announcedTicket = 0;
    quint64 inFlightTicket = 0;
    quint64 recordedTicket = 0;
    std::deque<Waiter> waiters;
    InstallSyncs syncs;
    int stepCount = 0;
    int activeSteps = 0;
    bool broken = false;
};
