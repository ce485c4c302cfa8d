#pragma once

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"

#include <QList>
#include <QStringList>

// The plan of one update run: what to fetch, what to install and which
// installation-relative paths to remove, each in plan order.
class FileSpecifications
{
public:
    QList<FileDownloadSpecification> downloadList;
    QList<FileReplaceSpecification> replaceList;
    QStringList deleteList;

    void clear()
    {
        downloadList.clear();
        replaceList.clear();
        deleteList.clear();
    }
};
