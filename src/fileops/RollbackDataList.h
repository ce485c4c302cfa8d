#pragma once

#include "fileops/RollbackData.h"

#include <QList>

class QObject;

// The journal of an installation: the steps that took effect, oldest first.
// Undoing plays it newest first, which is what makes it sound: a directory
// is recorded before anything created inside it, and a file moved out of
// the way before the new file that took its place.
//
// Used on the main thread only; background operations record their step
// when their result has arrived there.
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
    // records are still undone.
    bool rollback(QObject* messageTarget);

    const QList<RollbackData>& getList() const { return list; }
    bool isEmpty() const { return list.isEmpty(); }

private:
    QList<RollbackData> list;
};
