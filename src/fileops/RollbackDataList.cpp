#include "fileops/RollbackDataList.h"

#include "fileops/InstallJournal.h"

#include <QObject>

void RollbackDataList::add(const RollbackData& record)
{
    list.append(record);
}

void RollbackDataList::appendList(const RollbackDataList& other)
{
    // Counted first, so that appending a journal to itself is well defined.
    const qsizetype count = other.size();
    for (qsizetype i = 0; i < count; ++i)
        list.append(other.at(i));
}

QList<RollbackData> RollbackDataList::toList() const
{
    QList<RollbackData> steps;
    steps.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        steps.append(list.at(i));
    return steps;
}

void RollbackDataList::clear()
{
    list.clear();
}

bool RollbackDataList::announce(RollbackData& step)
{
    if (!diskJournal)
        return true;
    step.journalId = diskJournal->announce(step);
    return step.journalId >= 0;
}

void RollbackDataList::abandon(const RollbackData& step)
{
    if (diskJournal)
        diskJournal->markUndone(step.journalId);
}

bool RollbackDataList::rollback(QObject* messageTarget)
{
    bool ok = true;
    while (!list.isEmpty()) {
        // An undo that is not on disk would be repeated by the next run
        // after the older steps, whose undo may have put something else in
        // its place; with the journal broken, the next run takes over here.
        if (diskJournal && diskJournal->isBroken()) {
            RollbackData::message(
                messageTarget,
                QObject::tr("warning: rollback stopped, cannot write %1; the next start undoes "
                            "the rest")
                    .arg(diskJournal->path()));
            list.clear();
            return false;
        }
        const RollbackData record = list.takeLast();
        bool effectGone = false;
        if (!record.rollback(messageTarget, &effectGone))
            ok = false;
        if (effectGone && diskJournal)
            diskJournal->markUndone(record.journalId);
    }
    return ok;
}
