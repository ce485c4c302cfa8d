#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What one successful update run did, for its closing lines: the files and
// bytes it fetched, the files it installed and the obsolete ones it
// removed (as the plan had them), how long it took, and which mirrors it
// fetched from or struck off.
class RunSummary
{
public:
    bool upToDate = false;
    qsizetype filesDownloaded = 0;
    quint64 bytesDownloaded = 0;
    qsizetype filesInstalled = 0;
    qsizetype filesDeleted = 0;
    qint64 milliseconds = 0;
    QStringList mirrorsUsed;
    QStringList mirrorsRemoved;

    // One line for the log, in the user's language.
    QString text() const;
};
