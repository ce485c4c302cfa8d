#pragma once

#include "plan/PackedPathList.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The bytes of the installation's journal (InstallJournal), without any
// file: records to append, and what a journal's bytes hold.
//
// A journal is a sequence of records, each framed by its payload's length
// and a CRC-32 of the payload (little-endian), the first one a begin record
// with the format's version. Every append is one record, so that a write
// torn by a power loss can only damage the last record: a record that does
// not pass its check ends the journal, unless a sound record follows it,
// which no interruption can explain, and then the journal is damaged.
// Zeros behind the last record are space reserved for later records.
class JournalCodec
{
public:
    enum Kind : quint8 {
        BeginKind = 1,
        StepKind = 2,
        UndoneKind = 3,
        CommitKind = 4,
        // A created file recorded together with the rename that moves the
        // installed file out of its way (the step's fields, then where that
        // file goes and its inode); only ever inside a group now.
        DisplacingStepKind = 5,
        // Several steps taken one after the other, recorded with one write.
        StepGroupKind = 6,
        // A commit whose list is packed (PackedPathList): the number of
        // paths, then the list's bytes. Since version 3; a commit of an
        // earlier version holds the list as a string list.
        PackedCommitKind = 7,
    };

    static constexpr quint32 FormatVersion = 3;
    static constexpr int HeaderBytes = 8;
    // A journal never grows beyond this; so no record is longer.
    static constexpr qint64 MaxJournalBytes = 256 * 1024 * 1024;
    static constexpr quint32 MaxRecordBytes = quint32(MaxJournalBytes - HeaderBytes);

    // One step, with its paths relative to the installation root.
    struct Step
    {
        quint8 operation = 0;
        QString path;
        QString previousPath;
        QString scratchName;
        // Only for a displacing step: non-empty.
        QString displacedPath;
        quint64 displacedInode = 0;
    };

    struct Record
    {
        Kind kind = BeginKind;
        // Where the record's frame starts and how long it is, frame included.
        qint64 offset = 0;
        qint64 size = 0;
        quint32 version = 0;
        // A step or a group: every step, in order. A step record that does
        // not read back is kept with `readable` false, so that the ids of
        // the later ones stay right.
        QList<Step> steps;
        QList<bool> readable;
        quint32 undoneId = 0;
        PackedPathList deleteList;
    };

    struct Contents
    {
        QList<Record> records;
        // Where the last sound record ends.
        qint64 end = 0;
        // A record that failed its check or could not be read, with a sound
        // record after it; `damagedAt` is where it starts.
        bool damaged = false;
        qint64 damagedAt = -1;
        // After damage: the sound records from the first one behind it on.
        // Which steps their ids refer to is not known.
        QList<Record> afterDamage;
    };

    JournalCodec() = delete;

    static QByteArray beginRecord();
    static QByteArray stepsRecord(const QList<Step>& steps);
    static QByteArray undoneRecord(quint32 id);
    // Empty when the list would make a record longer than MaxRecordBytes:
    // nothing that could not be read back is ever written.
    static QByteArray commitRecord(const PackedPathList& deleteList);

    // Every record of `bytes` up to the first one that is not sound; the
    // first must be a begin record of a known version.
    static Contents parse(const QByteArray& bytes);

private:
    // Sound records from `at` on, into `records`; where they end.
    static qint64 readRecords(const QByteArray& bytes, qint64 at, bool first,
                              QList<Record>& records);
    // A record's bytes start with room for its frame; the payload is
    // streamed in behind it, and sealed() fills the frame in.
    static QByteArray unsealed();
    static QByteArray sealed(QByteArray& record);
    static bool readRecord(const QByteArray& payload, bool first, Record& record);
    static bool isSoundRecordAt(const QByteArray& bytes, qint64 at);
};
