#pragma once

#include "ReleaseContent.h"
#include "TreeSnapshot.h"
#include "UpdaterRun.h"
#include "VersionServer.h"

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class NginxServer;

// A client installation in the bundle layout, the real update-publish
// writing its mirror tree, nginx serving that tree as mirrors, the real
// update-server answering the version query, and the installed updater
// run against them: what the end-to-end tests and the demo share.
//
// Everything lives below one temporary directory, removed with the rig
// after the servers have been stopped:
//
//     client/Vox.app/Contents/            the client bundle ("bin_macosx")
//     client/Vox.app/Contents/Resources/  the installation root: the client's
//         files, update.ini, mirrors.ini, update.app/Contents/MacOS/<updater>
//     tmp/                                the updater's temporary directory
//     releases/                           the vendor's release directories
//     published/                          update-publish's mirror tree
//     mirrors/<name>/                     the trees of faulty mirrors
//
// Operations that can fail return false and leave the reason in
// errorString().
class UpdateRig
{
public:
    enum MirrorKind {
        HonestMirror,     // serves the published tree
        CorruptingMirror, // the published tree with every file but the product ini damaged
        MissingMirror     // answers 404 for everything
    };
    struct Mirror
    {
        Mirror(const QString& name, MirrorKind kind = HonestMirror)
            : name(name)
            , kind(kind)
        {}

        QString name;
        MirrorKind kind;
        // nginx's limit_rate for its responses ("64k"); empty: full speed.
        QByteArray limitRate;
        // The served tree in place of the one its kind gives.
        QString root;
        // Listed in mirrors.ini; an alpha location is not.
        bool listed = true;
    };

    static const QString ClientBundleName;
    static const QString UpdateType;
    static constexpr int UpdaterTimeoutMs = 120000;

    // Below `parentDir`, by default the system temporary directory.
    explicit UpdateRig(const QString& parentDir = QString());
    ~UpdateRig();

    bool isValid() const { return valid; }
    QString errorString() const { return error; }

    QString basePath() const { return base.path(); }
    // The directory that holds the client bundle.
    QString clientDir() const;
    QString clientBundle() const;
    QString contentsDir() const;
    QString installRoot() const;
    QString updaterTempDir() const;
    // The updater's temporary directory (its TMPDIR) somewhere else, for one
    // on a disk of its own; it must exist.
    void setUpdaterTempDir(const QString& dir) { tempDirOverride = dir; }
    QString publishedRoot() const;
    QString argumentFile() const;
    QString updaterProgram() const { return installedUpdater; }

    // Lays out `release` as the installed client and copies the updater
    // program (by default the build's update-cli) into its bundle.
    bool install(const ReleaseContent& release, const QString& updaterProgram = QString());
    bool writeSettings(const QByteArray& updateIni);
    bool writeArgumentFile(const QByteArray& content);
    // Publishes `release` as version `version` into `outputDir` (by default
    // the published tree); the files of `previous` that it lacks become its
    // removals.
    bool publish(int version, const ReleaseContent& release, const ReleaseContent& previous,
                 const QString& outputDir = QString());
    // What update-publish said about the last release it published.
    QString publishSummary() const { return lastPublishSummary; }
    // Starts nginx with one server per mirror and writes mirrors.ini with
    // the listed ones, 5 retries each. A damaging mirror's tree is copied
    // from the published tree as it is now.
    bool startMirrors(const QList<Mirror>& mirrors);
    QString mirrorUrl(const QString& name) const;
    // Lists one more mirror in mirrors.ini, after those of startMirrors():
    // a server the test runs itself.
    bool addListedMirror(const QString& name, const QString& url, int retries = 5);
    QByteArray accessLog(const QString& name) const;
    // With a banner, update-server also answers the banner query on its
    // fixed port; `rollout` holds the lines of its [rollout] group.
    bool startVersionServer(int stable, int beta, int alpha,
                            const VersionServer::Banner* banner = nullptr,
                            const QByteArray& rollout = QByteArray());
    // One line per query the version server answered.
    QByteArray versionServerLog() const;
    void stopServers();

    // The updater speaks English in every run of the tests; the demo lets it
    // follow the caller's locale instead.
    void setKeepCallerLocale(bool keep) { keepCallerLocale = keep; }
    QProcessEnvironment updaterEnvironment() const;
    std::unique_ptr<UpdaterRun> makeRun(const QStringList& arguments) const;
    // Runs the installed updater to its end (killed after UpdaterTimeoutMs);
    // `onLine` sees every line of its standard output as it comes.
    std::unique_ptr<UpdaterRun>
    run(const QStringList& arguments,
        const std::function<void(UpdaterRun&, const QByteArray&)>& onLine = {}) const;

    // The updater's cache directory (XDG_CACHE_HOME), and the support log
    // its runs append to there.
    QString cacheHome() const;
    QString supportLogPath() const;
    // Session directories in the updater's temporary directory.
    QStringList sessionDirs() const;
    bool hasSessionRecord() const;

    // The client bundle without the updater and its two settings files.
    TreeSnapshot clientSnapshot() const;
    // What clientSnapshot() gives for exactly `release` installed.
    static TreeSnapshot expectedClient(const ReleaseContent& release);

private:
    bool fail(const QString& text);
    bool exposeToServers();
    bool makeServedTree(const Mirror& mirror, QString* root);
    bool writeMirrorList(const QList<Mirror>& mirrors);

    QTemporaryDir base;
    bool valid = false;
    QString error;
    QString installedUpdater;
    std::unique_ptr<NginxServer> nginx;
    QMap<QString, int> mirrorIndex;
    std::unique_ptr<VersionServer> versionServer;
    // Directories above the base that this rig needs opened for the
    // servers' user; shared with the other rigs of the process.
    QStringList exposedDirs;
    int publishCount = 0;
    bool keepCallerLocale = false;
    QString tempDirOverride;
    QString lastPublishSummary;
};
