#include "UpdateRig.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "JsonEventSchema.h"
#include "NginxServer.h"
#include "TreeBuilder.h"
#include "VersionServer.h"
#include "filesystem/ReservedNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

const QString UpdateRig::ClientBundleName = QStringLiteral("Vox.app");
const QString UpdateRig::UpdateType = QStringLiteral("client_macosx");

namespace {

constexpr int PublishWaitMs = 120000;

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// nginx's workers run as an unprivileged user, as on a real mirror: what
// they serve must be readable by anybody.
bool makeWorldReadable(const QString& root)
{
    // The iterator below yields only what lies under the root, so the root needs its own call.
    if (!setMode(root, 0755))
        return false;
    // Without the Hidden flag, dot files would keep their old modes and the workers might be
    // refused them.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A directory needs the execute bit to be passed through, a plain file does not: hence
        // rwxr-xr-x for one and rw-r--r-- for the other.
        if (!setMode(path, it.fileInfo().isDir() ? 0755 : 0644))
            return false;
    }
    return true;
}

// The directories above rigs that were opened for nginx's workers, by path:
// the mode to restore once the last rig that needs one has gone.
struct OpenedDir
{
    int previousMode = 0;
    // Live rigs that rely on the opening; the entry goes when this reaches 0.
    int users = 0;
};

// One map for all rigs of the process, created on first use. Access to it is not locked, so rigs
// are to be created and destroyed on one thread.
QMap<QString, OpenedDir>& openedDirs()
{
    static QMap<QString, OpenedDir> dirs;
    return dirs;
}

// Copies the files below `from` to the same relative paths below `to`. Directories that hold no
// file are not carried over.
bool copyTree(const QString& from, const QString& to, bool damage)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = source.relativeFilePath(path);
        // An empty file has no byte to alter, so damage turns it into a single "!", which still
        // makes it differ from the published one.
        QByteArray bytes = treebuilder::readFile(path);
        // The product ini and its signature stay intact, so that the
        // mirror's damage shows in the files it serves.
        if (damage && !relative.endsWith(QLatin1String(".ini")) &&
            !relative.endsWith(QLatin1String(".ini.sig")))
            bytes = bytes.isEmpty() ? QByteArray("!") : treebuilder::damaged(bytes);
        treebuilder::writeFile(to, relative, bytes);
    }
    // Makes `to` exist even when the source held no files; mkpath() also succeeds on a directory
    // that is already there.
    return QDir().mkpath(to);
}

} // namespace

// QTemporaryDir replaces the six X's with a unique suffix, so rigs below the same parent do not
// collide. Whether the setup worked is told by isValid().
UpdateRig::UpdateRig(const QString& parentDir)
    : base((parentDir.isEmpty() ? QDir::tempPath() : parentDir) +
           QStringLiteral("/voxharbor-rig-XXXXXX"))
{
    if (!base.isValid()) {
        fail(QStringLiteral("cannot create the rig's directory: ") + base.errorString());
        return;
    }
    if (!QDir().mkpath(installRoot()) || !QDir().mkpath(updaterTempDir()) ||
        !setMode(updaterTempDir(), 0700) || !exposeToServers()) {
        // exposeToServers() leaves a precise text of its own; this general one covers the steps
        // that only return false.
        if (error.isEmpty())
            fail(QStringLiteral("cannot lay out the rig below ") + base.path());
        return;
    }
    valid = true;
}

UpdateRig::~UpdateRig()
{
    // Members are destroyed after this body, so without this call the servers would still be
    // running while the directories they pass through are closed.
    stopServers();
    for (const QString& path : std::as_const(exposedDirs)) {
        OpenedDir& opened = openedDirs()[path];
        // With two rigs below a directory that had mode 0700, the count is 2 and the mode 0701;
        // the first rig to go leaves 1, and the second restores 0700. remove() comes last because
        // `opened` refers into the map.
        if (--opened.users == 0) {
            setMode(path, opened.previousMode);
            openedDirs().remove(path);
        }
    }
}

// Returns false so that callers can write `return fail(...)`. A later failure replaces the text of
// an earlier one.
bool UpdateRig::fail(const QString& text)
{
    error = text;
    return false;
}

bool UpdateRig::exposeToServers()
{
    // QTemporaryDir creates its directory for the owner alone, which would shut out workers of
    // another user.
    if (!setMode(base.path(), 0755))
        return fail(QStringLiteral("cannot open ") + base.path() + QStringLiteral(" for reading"));
    // Workers of another user exist only when nginx starts as root.
    if (::geteuid() != 0)
        return true;
    QDir dir(base.path());
    // cdUp() runs before the body, so the walk starts at the parent of the base, which is itself
    // open by now, and takes in the root directory as its last step.
    while (dir.cdUp()) {
        struct stat status;
        const QString path = dir.absolutePath();
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return fail(QStringLiteral("cannot stat ") + path);
        // This test has to come before the one on the mode. A directory opened by an earlier rig
        // already has the bit set and would pass for one that was always open; this rig would then
        // go uncounted, and the other's end would close the directory under it.
        if (openedDirs().contains(path)) {
            ++openedDirs()[path].users;
            exposedDirs << path;
        } else if (!(status.st_mode & S_IXOTH)) {
            // Passing through is enough; listing stays refused.
            const int mode = int(status.st_mode & 07777);
            // Only directories owned by the effective user are changed; a closed one of another
            // owner makes the rig fail instead. The bit is added to the existing mode, for example
            // 0700 to 0701.
            if (status.st_uid != ::geteuid() || !setMode(path, mode | 0001))
                return fail(QStringLiteral("nginx's workers cannot pass %1; use a temporary "
                                           "directory that others may pass through")
                                .arg(path));
            // Recorded only after the mode was changed, so the destructor undoes exactly what was
            // done, even when a directory further up makes the walk fail.
            openedDirs().insert(path, OpenedDir{mode, 1});
            exposedDirs << path;
        }
        if (dir.isRoot())
            break;
    }
    return true;
}

QString UpdateRig::clientDir() const
{
    return base.filePath(QStringLiteral("client"));
}

QString UpdateRig::clientBundle() const
{
    return clientDir() + QLatin1Char('/') + ClientBundleName;
}

QString UpdateRig::contentsDir() const
{
    return clientBundle() + QStringLiteral("/Contents");
}

QString UpdateRig::installRoot() const
{
    return contentsDir() + QLatin1Char('/') + ReleaseContent::RootDirName;
}

QString UpdateRig::updaterTempDir() const
{
    // TMPDIR, the argument file and sessionDirs() all follow the override. The constructor runs
    // before one can be set, so it prepares the default directory, and the mode of another one is
    // the caller's concern.
    return tempDirOverride.isEmpty() ? base.filePath(QStringLiteral("tmp")) : tempDirOverride;
}

QString UpdateRig::publishedRoot() const
{
    return base.filePath(QStringLiteral("published"));
}

QString UpdateRig::argumentFile() const
{
    return updaterTempDir() + QStringLiteral("/kvrclientupdateargs");
}

bool UpdateRig::install(const ReleaseContent& release, const QString& updaterProgram)
{
    // The release is laid out from Contents, one level above the installation root, because its
    // paths include the root's own name and may also lie outside it.
    release.layOut(contentsDir());
    const QString program = updaterProgram.isEmpty() ? BuildTree::updateCli() : updaterProgram;
    const QString bundleDir = installRoot() + QStringLiteral("/update.app/Contents/MacOS");
    // The program keeps its file name, so another front end is installed and run under its own.
    // QFile::copy() does not overwrite, so this path must not exist yet.
    installedUpdater = bundleDir + QLatin1Char('/') + QFileInfo(program).fileName();
    // A copy, not a link: the updater finds the installation from the real
    // path of its executable.
    if (!QDir().mkpath(bundleDir) || !QFile::copy(program, installedUpdater))
        return fail(QStringLiteral("cannot copy %1 into the installation").arg(program));
    return true;
}

bool UpdateRig::writeSettings(const QByteArray& updateIni)
{
    treebuilder::writeFile(installRoot(), QStringLiteral("update.ini"), updateIni);
    return true;
}

bool UpdateRig::writeArgumentFile(const QByteArray& content)
{
    treebuilder::writeFile(updaterTempDir(), QStringLiteral("kvrclientupdateargs"), content, 0600);
    return true;
}

bool UpdateRig::publish(int version, const ReleaseContent& release, const ReleaseContent& previous,
                        const QString& outputDir)
{
    // Each call gets its own pair of directories, new-1 and previous-1 for the first, so files of
    // an earlier release cannot mix into a later one.
    const QString tag = QString::number(++publishCount);
    const QString releaseDir = base.filePath(QStringLiteral("releases/new-") + tag);
    const QString previousDir = base.filePath(QStringLiteral("releases/previous-") + tag);
    release.writeSections(releaseDir);
    previous.writeSections(previousDir);
    const QString output = outputDir.isEmpty() ? publishedRoot() : outputDir;

    QStringList arguments{QStringLiteral("-t"),       QString::number(version),
                          QStringLiteral("-k"),       DevKey::privateKeyPath(),
                          QStringLiteral("-o"),       output,
                          QStringLiteral("--replace")};
    // Each section becomes one `-s name=directory` pair: bin_macosx in the first call gives
    // bin_macosx=<base>/releases/new-1/bin_macosx. This relies on writeSections() making one
    // subdirectory per section.
    for (const QString& section : release.getSections().keys())
        arguments << QStringLiteral("-s")
                  << section + QLatin1Char('=') + releaseDir + '/' + section;
    for (const QString& section : previous.getSections().keys())
        arguments << QStringLiteral("--previous")
                  << section + QLatin1Char('=') + previousDir + '/' + section;
    for (const QString& pattern : ReleaseContent::packPatterns())
        arguments << QStringLiteral("--pack") << pattern;

    QProcess publisher;
    publisher.start(BuildTree::updatePublish(), arguments);
    // waitForFinished() also returns false when the program could not be started. The exit status
    // is tested before the exit code because the code means nothing after a crash.
    if (!publisher.waitForFinished(PublishWaitMs) ||
        publisher.exitStatus() != QProcess::NormalExit || publisher.exitCode() != 0)
        return fail(QStringLiteral("update-publish failed: ") +
                    QString::fromLocal8Bit(publisher.readAllStandardError()) +
                    publisher.errorString());
    lastPublishSummary = QString::fromLocal8Bit(publisher.readAllStandardOutput()).trimmed();
    // Repeated for each release, since new files come with whatever modes the publisher gave them,
    // and a running nginx may already serve this tree.
    if (!makeWorldReadable(output))
        return fail(QStringLiteral("cannot make %1 readable for the mirrors").arg(output));
    return true;
}

// Stores the tree's path in `*root` and makes sure it exists and is readable. An explicit root
// wins over the kind. Honest mirrors share the published tree and so show later releases, while a
// corrupting mirror keeps the copy made here.
bool UpdateRig::makeServedTree(const Mirror& mirror, QString* root)
{
    if (!mirror.root.isEmpty()) {
        *root = mirror.root;
        return makeWorldReadable(*root);
    }
    if (mirror.kind == HonestMirror) {
        *root = publishedRoot();
        // mkpath() lets an honest mirror start before anything has been published.
        return QDir().mkpath(*root) && makeWorldReadable(*root);
    }
    *root = base.filePath(QStringLiteral("mirrors/") + mirror.name);
    if (mirror.kind == CorruptingMirror && !copyTree(publishedRoot(), *root, true))
        return false;
    // A missing mirror gets nothing copied, so its directory is simply created and nginx finds no
    // file there. Modes are set from the common parent down, because the workers must pass through
    // that as well.
    return QDir().mkpath(*root) && makeWorldReadable(base.filePath(QStringLiteral("mirrors")));
}

bool UpdateRig::startMirrors(const QList<Mirror>& mirrors)
{
    QStringList roots;
    for (const Mirror& mirror : mirrors) {
        QString root;
        if (!makeServedTree(mirror, &root))
            return fail(QStringLiteral("cannot make the tree of mirror ") + mirror.name);
        // The size before appending is the mirror's position in `roots`, 0 for the first and 1 for
        // the second, and the number by which nginx is asked about it. Unlisted mirrors are
        // counted too, so their URLs can be looked up.
        mirrorIndex.insert(mirror.name, int(roots.size()));
        roots << root;
    }
    nginx = std::make_unique<NginxServer>(roots);
    for (int i = 0; i < mirrors.size(); ++i)
        if (!mirrors[i].limitRate.isEmpty())
            nginx->setLimitRate(i, mirrors[i].limitRate);
    QString reason;
    if (!nginx->start(&reason))
        return fail(reason);
    // Comes last because mirrorUrl() returns an empty string as long as there is no nginx object.
    return writeMirrorList(mirrors);
}

bool UpdateRig::writeMirrorList(const QList<Mirror>& mirrors)
{
    QSettings settings(installRoot() + QStringLiteral("/mirrors.ini"), QSettings::IniFormat);
    // Drops what an earlier list left behind, including mirrors from addListedMirror().
    settings.clear();
    QList<Mirror> listed;
    for (const Mirror& mirror : mirrors)
        if (mirror.listed)
            listed << mirror;
    // Passing the size writes it even when no mirror is listed, so a reader finds an array of 0
    // entries.
    settings.beginWriteArray(QStringLiteral("mirrors"), int(listed.size()));
    for (int i = 0; i < listed.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("mirror"), listed[i].name);
    }
    settings.endArray();
    for (const Mirror& mirror : std::as_const(listed)) {
        settings.beginGroup(mirror.name);
        settings.setValue(QStringLiteral("url"), mirrorUrl(mirror.name));
        settings.setValue(QStringLiteral("retries"), 5);
        settings.endGroup();
    }
    // Writes the file now, since the updater reads it from another process; the status tells about
    // write errors only after this.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return fail(QStringLiteral("cannot write mirrors.ini"));
    return true;
}

bool UpdateRig::addListedMirror(const QString& name, const QString& url, int retries)
{
    QSettings settings(installRoot() + QStringLiteral("/mirrors.ini"), QSettings::IniFormat);
    // Only the size is wanted here. With two mirrors listed it is 2, which as a zero-based index
    // addresses the third entry. beginWriteArray() gets no size, so endArray() derives the new
    // one, 3, from the highest index used.
    const int listed = settings.beginReadArray(QStringLiteral("mirrors"));
    settings.endArray();
    settings.beginWriteArray(QStringLiteral("mirrors"));
    settings.setArrayIndex(listed);
    settings.setValue(QStringLiteral("mirror"), name);
    settings.endArray();
    settings.beginGroup(name);
    settings.setValue(QStringLiteral("url"), url);
    settings.setValue(QStringLiteral("retries"), retries);
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return fail(QStringLiteral("cannot add mirror %1 to mirrors.ini").arg(name));
    return true;
}

// Empty before startMirrors() and for names it was not given, which includes those from
// addListedMirror().
QString UpdateRig::mirrorUrl(const QString& name) const
{
    return nginx && mirrorIndex.contains(name) ? nginx->url(mirrorIndex.value(name)) : QString();
}

QByteArray UpdateRig::accessLog(const QString& name) const
{
    return nginx && mirrorIndex.contains(name) ? nginx->accessLog(mirrorIndex.value(name))
                                               : QByteArray();
}

bool UpdateRig::startVersionServer(int stable, int beta, int alpha,
                                   const VersionServer::Banner* banner, const QByteArray& rollout)
{
    versionServer = std::make_unique<VersionServer>();
    QString reason;
    if (!versionServer->start(stable, beta, alpha, &reason, banner, rollout))
        return fail(reason);
    return true;
}

QByteArray UpdateRig::versionServerLog() const
{
    return versionServer ? versionServer->log() : QByteArray();
}

// The objects are kept, so their logs can still be asked for afterwards. The destructor calls this
// again, so stopping twice has to be harmless.
void UpdateRig::stopServers()
{
    if (versionServer)
        versionServer->stop();
    if (nginx)
        nginx->stop();
}

QProcessEnvironment UpdateRig::updaterEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), updaterTempDir());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
    if (keepCallerLocale)
        return environment;
    // The log reads the same on every machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    return environment;
}

std::unique_ptr<UpdaterRun> UpdateRig::makeRun(const QStringList& arguments) const
{
    return std::make_unique<UpdaterRun>(installedUpdater, arguments, updaterEnvironment());
}

std::unique_ptr<UpdaterRun>
UpdateRig::run(const QStringList& arguments,
               const std::function<void(UpdaterRun&, const QByteArray&)>& onLine) const
{
    std::unique_ptr<UpdaterRun> updater = makeRun(arguments);
    if (onLine) {
        UpdaterRun* raw = updater.get();
        updater->setLineHandler([raw, onLine](const QByteArray& line) { onLine(*raw, line); });
    }
    if (updater->start() && !updater->waitForEnd(UpdaterTimeoutMs))
        updater->kill();
    // Within a test, every finished JSON run keeps to the documented
    // schema, whatever else the test looks at.
    if (QTest::currentTestFunction() && arguments.contains(QStringLiteral("--json")) &&
        updater->exitCode() >= 0) {
        const QString problems = JsonEventSchema::problems(updater->standardOutput());
        if (!problems.isEmpty())
            QTest::qFail(qPrintable(QStringLiteral("update-cli's JSON lines: ") + problems),
                         __FILE__, __LINE__);
    }
    return updater;
}

QString UpdateRig::cacheHome() const
{
    return base.path() + QStringLiteral("/cache");
}

QString UpdateRig::supportLogPath() const
{
    return cacheHome() + QStringLiteral("/voxharbor-updater/update.log");
}

QStringList UpdateRig::sessionDirs() const
{
    return QDir(updaterTempDir())
        .entryList({QStringLiteral("voxharbor_temp_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

bool UpdateRig::hasSessionRecord() const
{
    QSettings settings(installRoot() + QStringLiteral("/update.ini"), QSettings::IniFormat);
    // QSettings knows a group only through its keys, so a bare [current] header does not count as
    // a record.
    return settings.childGroups().contains(QStringLiteral("current"));
}

TreeSnapshot UpdateRig::clientSnapshot() const
{
    const QString root = ReleaseContent::RootDirName + QLatin1Char('/');
    TreeSnapshot snapshot =
        TreeSnapshot::take(contentsDir(), {root + QStringLiteral("update.app")});
    // The lock file stays in place between runs; a journal left behind is
    // part of the snapshot, and so a difference.
    snapshot.without(root + ReservedNames::settingsFile())
        .without(root + ReservedNames::mirrorListFile())
        .without(root + ReservedNames::lockFile());
    return snapshot;
}

// Lays the release out in a scratch directory that is removed on return. Nothing has to be left
// out here, as this function adds neither updater nor settings. An empty snapshot is returned when
// the directory cannot be created.
TreeSnapshot UpdateRig::expectedClient(const ReleaseContent& release)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return TreeSnapshot();
    release.layOut(scratch.path());
    // The installation root holds the updater even when no file of the
    // release lies in it.
    QDir().mkpath(scratch.filePath(ReleaseContent::RootDirName));
    return TreeSnapshot::take(scratch.path());
}
