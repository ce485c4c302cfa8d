#pragma once

#include "fileops/PackedSteps.h"
#include "fileops/RollbackData.h"

#include <QList>

class InstallJournal;
class QObject;

// The journal of an installation: the steps that took effect, oldest first.
// Undoing plays it newest first, which is what makes it sound: a directory
// is recorded before anything created inside it, and a file moved out of
// the way before the new file that took its place.
//
// It may be backed by a journal on disk (InstallJournal), shared by the
// lists of one installation: steps are then announced there before they
// are taken, and every undo is recorded there, so that the next run can
// finish what an interrupted one left.
//
// Used on the main thread only; background operations record their step
// when their result has arrived there. The steps are kept packed
// (PackedSteps): one reads back as a copy.
class RollbackDataList
{
public:
    RollbackDataList() = default;

    void add(const RollbackData& record);
    // Appends copies of `other`'s records after this journal's own.
    void appendList(const RollbackDataList& other);
    // Forgets every record without undoing anything.
    void clear();

    // Undoes every record, newest first, and empties the journal. A failed
    // undo is warned about and makes the result false, but the remaining
    // records are still undone. Only when an undo cannot be recorded on
    // disk does it stop: what is left is then undone by the next run.
    bool rollback(QObject* messageTarget);

    qsizetype size() const { return list.size(); }
    RollbackData at(qsizetype i) const { return list.at(i); }
    // Every step, oldest first, read back.
    QList<RollbackData> toList() const;
    bool isEmpty() const { return list.isEmpty(); }

    // The journal on disk; not owned, may be null.
    void setJournal(InstallJournal* journal) { diskJournal = journal; }
    InstallJournal* getJournal() const { return diskJournal; }
    // Before a step is taken: records it on disk, if there is a journal
    // there, and gives it its journalId. False: the step must not be taken.
    bool announce(RollbackData& step);
    // After an announced step failed without effect.
    void abandon(const RollbackData& step);

private:
    PackedSteps list;
    InstallJournal* diskJournal = nullptr;
};
