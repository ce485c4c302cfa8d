#include "fileops/RollbackDataList.h"

void RollbackDataList::add(const RollbackData& record)
{
    list.append(record);
}

void RollbackDataList::appendList(const RollbackDataList& other)
{
    // A copy first, so that appending a journal to itself is well defined.
    const QList<RollbackData> records = other.list;
    list.append(records);
}

void RollbackDataList::clear()
{
    list.clear();
}

bool RollbackDataList::rollback(QObject* messageTarget)
{
    bool ok = true;
    while (!list.isEmpty()) {
        const RollbackData record = list.takeLast();
        if (!record.rollback(messageTarget))
            ok = false;
    }
    return ok;
}
