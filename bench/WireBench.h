#pragma once

#include "ShapingProxy.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class NginxServer;
class RsyncDaemon;

// The update of a release of compiled code over a slow link: the release
// pair of CompiledRelease, version 1 installed, updated to version 2 by
// update-cli from two nginx mirrors and by `rsync -a --checksum --delete`
// from an rsync daemon serving the unpacked version 2, every connection
// through one ShapingProxy (one link for all). Prints the wall time and
// the bytes the client received of each, run against run, and what the
// changed files weigh as whole files. Below one temporary directory:
//
//     release/           CompiledRelease's sections and build files
//     pristine/1, 2      each version as installed (Vox.app/Contents)
//     published/         update-publish's tree of versions 1 and 2
//     peers/updater/     Vox.app/Contents with update-cli in its bundle
//     peers/rsync/       the installation rsync updates
class WireBench
{
public:
    WireBench(const ShapingProxy::Link& link, const QString& parentDir);
    ~WireBench();

    void run(int pairs);

private:
    void prepare();
    void publish(int version);
    void startServers();
    QString describeChanges() const;
    QString describePatches() const;
    void restore(const QString& contents, int version, bool updater);
    void verify(const QString& contents, bool updater) const;
    QString path(const QString& relative) const;

    ShapingProxy::Link link;
    QTemporaryDir base;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<RsyncDaemon> rsyncd;
    std::unique_ptr<ShapingProxy> proxy;
    QStringList mirrorUrls;
    QString rsyncUrl;
};
