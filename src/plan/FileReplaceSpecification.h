#pragma once

#include "plan/HexDigest.h"

#include <QString>
#include <QtGlobal>

// One file of the plan that is installed from the session directory into
// the installation. Every destination path is derived here, so that the
// installer, the rollback and the deletion of old copies agree on it.
class FileReplaceSpecification
{
public:
    QString section;
    QString fileName;
    HexDigest unzipMd5;
    // Carried along from the product ini; nothing reads it.
    quint64 unzipSize = 0;
    // Set only for gzip-packed files: where the unpacked file goes.
    QString unzipFileName;

    bool hasUnzip() const;
    QString pureDestFilePath() const;
    // Destination relative to the installation root, with `prefix` in front
    // of the file-name part.
    QString destFileName(const QString& prefix) const;
    // Where the installed copy is kept while it is being replaced.
    QString oldDestFileName() const;

    // The section whose files belong to the parent of the installation
    // root, and the rule itself: `path` of a file of `section` relative to
    // the installation root. The publisher places files by the same rule.
    static QString parentRootSection();
    static QString placedBelowRoot(const QString& section, const QString& path);
};

// Its members move as bytes: a growing list of them is reallocated in
// place instead of copied beside itself.
Q_DECLARE_TYPEINFO(FileReplaceSpecification, Q_RELOCATABLE_TYPE);
