#pragma once

#include "fileops/RollbackData.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// A list of steps (RollbackData) packed into bytes, so that the journal in
// memory of an installation of 100,000 files takes a few megabytes rather
// than a hundred: each step's path is kept as its directory, which all the
// steps in that directory share, and its name; the step's other paths as
// how much of its path they share and the rest; text as UTF-8 where that
// gives it back exactly, else as UTF-16. A step reads back as it went in,
// null paths included.
class PackedSteps
{
public:
    void append(const RollbackData& step);
    RollbackData at(qsizetype i) const;
    RollbackData takeLast();
    qsizetype size() const { return starts.size(); }
    bool isEmpty() const { return starts.isEmpty(); }
    void clear();

private:
    void putDirectoryAndName(const QString& path);
    void putShared(const QString& path, const QString& base);

    QByteArray bytes;
    // Where each step starts in `bytes`.
    QList<qsizetype> starts;
    QStringList directories;
    QHash<QString, quint32> directoryIndex;
};
