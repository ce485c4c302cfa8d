#pragma once

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/PackedPathList.h"

#include <QList>
#include <QStringList>

// The plan of one update run: what to fetch, what to install and which
// installation-relative paths to remove, each in plan order.
class FileSpecifications
{
public:
    QList<FileDownloadSpecification> downloadList;
    QList<FileReplaceSpecification> replaceList;
    PackedPathList deleteList;

    // Empties the lists and gives their memory back (clear() on a list
    // whose data is shared would allocate a buffer of the old capacity).
    void clear() { *this = FileSpecifications(); }
};
