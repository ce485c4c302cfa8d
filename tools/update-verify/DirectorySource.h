#pragma once

#include "MirrorSource.h"

// A mirror tree on disk, as update-publish writes it: ROOT/V/<path>. Files
// are read one at a time, each from a descriptor opened without following
// a link at its name and only when it is a regular file (RegularFile): a
// published file is never a link, a pipe or a device, and reading one
// could stall or never end.
class DirectorySource : public MirrorSource
{
    Q_OBJECT
public:
    DirectorySource(const QString& root, int version);

    void read(const QString& path, qint64 limit, Sink sink, Done done) override;
    int readsAtOnce() const override { return 1; }

    const QString& treeRoot() const { return root; }
    int versionNumber() const { return version; }

private:
    Result readNow(const QString& path, qint64 limit, const Sink& sink) const;

    QString root;
    int version;
    QString versionDir;
};
