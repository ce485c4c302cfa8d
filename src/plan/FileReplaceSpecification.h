#pragma once

#include "plan/HexDigest.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// One file of the plan that is installed from the session directory into
// the installation. Every destination path is derived here, so that the
// installer, the rollback and the deletion of old copies agree on it.
class FileReplaceSpecification
{
public:
    QString section;
    QString fileName;

    // What a gzip-packed file unpacks to: its digest, its size (carried
    // along from the product ini; nothing reads it) and where it goes.
    // Kept apart, and only for the files that have it, since most do not:
    // a plan of 100,000 files holds one record each.
    const HexDigest& unzipMd5() const;
    quint64 unzipSize() const;
    const QString& unzipFileName() const;
    void setUnzip(const HexDigest& md5, quint64 size, const QString& fileName);
    void setUnzipMd5(const HexDigest& md5);

    bool hasUnzip() const;
    // The session directory holds the file as installed, under its
    // unpacked name (made from a patch): it is moved into place as it is,
    // not unpacked. Its destination stays the same.
    void useUnpacked();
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

private:
    struct Unzip
    {
        HexDigest md5;
        quint64 size = 0;
        QString fileName;
    };
    // Shared by copies; never changed once made.
    std::shared_ptr<const Unzip> unzip;
};

// Its members move as bytes: a growing list of them is reallocated in
// place instead of copied beside itself.
Q_DECLARE_TYPEINFO(FileReplaceSpecification, Q_RELOCATABLE_TYPE);
