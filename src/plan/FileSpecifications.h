#pragma once

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/PackedPathList.h"

#include <QList>
#include <QStringList>

#include <memory>

class PendingFileChecks;

// The plan of one update run: what to fetch, what to install and which
// installation-relative paths to remove, each in plan order.
class FileSpecifications
{
public:
    QList<FileDownloadSpecification> downloadList;
    QList<FileReplaceSpecification> replaceList;
    PackedPathList deleteList;
    // The checks still running that may add to the first two lists, when
    // the plan left some to run beside the downloads.
    std::shared_ptr<PendingFileChecks> pendingChecks;

    // Empties the lists and gives their memory back (clear() on a list
    // whose data is shared would allocate a buffer of the old capacity).
    void clear() { *this = FileSpecifications(); }
};
