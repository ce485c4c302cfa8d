#pragma once

#include "SyntheticRelease.h"
#include "TimedRun.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class NginxServer;
class RsyncDaemon;

// Everything one benchmarked release needs, below one temporary directory
// that goes with the object (after the servers have been stopped):
//
//     pristine/1, pristine/2   the two versions as installed (unchanged
//                              files of 2 are hard links into 1)
//     published/               update-publish's mirror tree of version 2
//     peers/updater/           an installation with update-cli in its
//                              bundle, and its temporary directory
//     peers/tools, peers/rsync the installations the other peers update
//     data/, logs/             the tools' inputs and script, every log
//
// nginx serves the published tree on two loopback ports (two mirror
// entries of the updater) and an rsync daemon serves pristine/2, both as an
// unprivileged user when run as root.
class BenchSite
{
public:
    enum Peer { Updater, Tools, Rsync };

    BenchSite(const SyntheticRelease& release, const QString& parentDir);
    ~BenchSite();

    // Writes the trees, publishes version 2, starts the servers and lays
    // out the installations. Throws std::runtime_error on failure.
    void prepare();
    // Puts the peer's installation back to `version` (untimed).
    void restore(Peer peer, int version);
    // Throws when the peer's installation differs from version 2; `full`
    // compares every file's digest, else only names and sizes.
    void verify(Peer peer, bool full) const;

    // `skipSyncs`: under eatmydata, which makes every sync a no-op, so that
    // update-cli is timed on the terms of peers that do not sync.
    TimedRun::Figures runUpdater(bool skipSyncs = false);
    // The standard tools with each phase split over every usable core;
    // `sync`: and the file system written to disk at the end.
    TimedRun::Figures runTools(bool sync);
    // `fsync`: rsync syncs every file it writes.
    TimedRun::Figures runRsync(bool fsync);
    // md5sum of every file of version 2 in the tools' installation, split
    // over every usable core.
    TimedRun::Figures runMd5sum();
    // The usable cores: how many parts the peers split their work into.
    static int jobs();
    TimedRun::Figures runPublish();
    // md5sum of the release's files and gzip -k of the packed ones.
    TimedRun::Figures runPublishBaseline();

    QString path(const QString& relative) const;
    const SyntheticRelease& getRelease() const { return release; }
    QString describe() const;
    // Writes `installRoot`/mirrors.ini with one mirror entry per base URL.
    static void writeMirrorList(const QString& installRoot, const QStringList& urls);
    // A command put in front of every update-cli run (a profiler, say).
    void setUpdaterPrefix(const QStringList& prefix) { updaterPrefix = prefix; }

private:
    QString installRoot(Peer peer) const;
    QStringList publishArguments(const QString& output) const;
    void writeToolInputs();
    void writeUpdaterFiles();
    void startServers();
    QString logFile(const QString& name) const;

    SyntheticRelease release;
    QTemporaryDir base;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<RsyncDaemon> rsyncd;
    QString updaterProgram;
    QStringList updaterPrefix;
    int runCount = 0;
};
