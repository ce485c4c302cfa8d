#include "BenchSite.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "NginxServer.h"
#include "RsyncDaemon.h"
#include "filesystem/ReservedNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

#include <algorithm>
#include <stdexcept>

#include <sched.h>

#include <sys/stat.h>

namespace {

const QString UpdateType = QStringLiteral("client_macosx");
// Goes into the publish arguments, the ini path, the tools' URL and the updater's arguments. The
// literal 2 in pristine/2, describe() and verify() means the same version, so they have to change
// together.
constexpr int Version = 2;

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Replaces what the file held before. Opening creates the file but not its directory, which has to
// exist already.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        fail(QStringLiteral("cannot write ") + path);
}

void makeDir(const QString& path)
{
    if (!QDir().mkpath(path))
        fail(QStringLiteral("cannot create ") + path);
}

// What the servers' unprivileged user must be able to read.
void makeWorldReadable(const QString& root)
{
    ::chmod(QFile::encodeName(root).constData(), 0755);
    // The iterator yields only what lies below root, hence the separate chmod of root itself.
    // Directories need the execute bit to be entered; files get 0644, which also drops any execute
    // bit they had. Hidden is needed for dot files to be included.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        ::chmod(QFile::encodeName(entry).constData(), it.fileInfo().isDir() ? 0755 : 0644);
    }
}

// Gives an empty string when the file cannot be opened or read; verify() compares that with the
// release's digest like any other result.
QString md5Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// The standard tools at their best, one phase after another, each phase
// split over every core: hash the installation against the new version's
// sums, fetch what differs six at a time, check the downloads, unpack or
// copy them into place, remove what the new version no longer has; with
// SYNC 1, then write the file system's data to disk as the updater does.
const char ToolsScript[] = R"SH(#!/bin/bash
set -eu -o pipefail
inst=$1 stage=$2 base=$3 data=$4 jobs=$5 sync=$6
# md5sum -c of FILE's lines in JOBS parts at once; the names that failed.
failed() {
    split -n r/"$jobs" "$1" "$stage/part.$2."
    for part in "$stage/part.$2".*; do
        { md5sum -c --quiet "$part" 2>/dev/null || true; } | sed -n 's/: FAILED.*$//p' \
            > "$part.failed" &
    done
    wait
    cat "$stage/part.$2".*.failed
}
cd "$inst"
failed "$data/expected.md5" installed > "$stage/changed.txt"
awk -F'\t' 'NR == FNR { changed[$0] = 1; next } ($1 in changed)' \
    "$stage/changed.txt" "$data/table.tsv" > "$stage/fetch.tsv"
awk -F'\t' -v base="$base" -v stage="$stage" '{
    url = $2; gsub(/ /, "%20", url)
    printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, url, stage, $2 }' \
    "$stage/fetch.tsv" > "$stage/curl.cfg"
curl --silent --show-error --fail --parallel --parallel-max 6 --create-dirs \
    --config "$stage/curl.cfg"
awk -F'\t' '{ printf "%s  %s\n", $3, $2 }' "$stage/fetch.tsv" > "$stage/fetched.md5"
(cd "$stage" && [[ -z "$(failed fetched.md5 fetched)" ]])
cd "$stage/client"
find . -name '*.gz' -print0 | xargs -0 -r -P "$jobs" -n 8 gzip -d
# The directories first: parallel copies making the same one race.
cut -f1 "$stage/fetch.tsv" | sed -n 's|/[^/]*$||p' | sort -u |
    (cd "$inst" && xargs -d '\n' -r mkdir -p --)
cut -f1 "$stage/fetch.tsv" | xargs -d '\n' -r -P "$jobs" -n 64 cp --parents -t "$inst"
cd "$inst"
xargs -d '\n' -r rm -f < "$data/obsolete.txt"
if [[ $sync == 1 ]]; then sync -f "$inst"; fi
)SH";

// Every file's digest, split over every core.
const char Md5sumScript[] = R"SH(#!/bin/bash
set -eu -o pipefail
list=$1 stage=$2 jobs=$3
rm -f "$stage"/sums.*
split -n r/"$jobs" "$list" "$stage/sums."
for part in "$stage"/sums.*; do md5sum -c --quiet "$part" & done
wait
)SH";

// What publishing amounts to with the standard tools: every file's digest,
// and the packed files compressed beside themselves.
const char PublishBaselineScript[] = R"(#!/bin/bash
set -eu -o pipefail
cd "$1"
find . -type f -print0 | xargs -0 md5sum > /dev/null
find . -type f \( -name '*.dylib' -o -name '*.bank' \) -print0 | xargs -0 -r gzip -k -f
)";

} // namespace

// Keeps its own copy of the release and creates only the uniquely named base directory, which the
// system makes by replacing the XXXXXX. The trees and servers wait for prepare().
BenchSite::BenchSite(const SyntheticRelease& release, const QString& parentDir)
    : release(release)
    , base((parentDir.isEmpty() ? QDir::tempPath() : parentDir) +
           QStringLiteral("/voxharbor-bench-XXXXXX"))
{
    if (!base.isValid())
        fail(QStringLiteral("cannot create the benchmark's directory: ") + base.errorString());
}

BenchSite::~BenchSite()
{
    // Both pointers stay null when prepare() was not called or failed before startServers(), so
    // each is checked.
    if (nginx)
        nginx->stop();
    if (rsyncd)
        rsyncd->stop();
}

QString BenchSite::path(const QString& relative) const
{
    return base.filePath(relative);
}

QString BenchSite::logFile(const QString& name) const
{
    return path(QStringLiteral("logs/") + name + QStringLiteral(".log"));
}

QString BenchSite::describe() const
{
    const auto& v2 = release.version(2);
    int packed = 0;
    for (const auto& file : v2)
        packed += file.packed;
    // Sizes are in decimal megabytes without decimals: 250400000 bytes divided by 1e6 is 250.4 and
    // prints as 250.
    return QStringLiteral("%1 files, %2 MB in version 2 (%3 packed, %4 removed), below %5")
        .arg(v2.size())
        .arg(double(release.totalSize(2)) / 1e6, 0, 'f', 0)
        .arg(packed)
        .arg(release.removedPaths().size())
        .arg(base.path());
}

// The updater's root lies inside an application bundle, and writeUpdaterFiles() creates it along
// with the nested update.app. The other two roots are made directly by prepare(). Paths come back
// without a trailing slash, which verify() relies on and the rsync callers add themselves.
QString BenchSite::installRoot(Peer peer) const
{
    switch (peer) {
    case Updater:
        return path(QStringLiteral("peers/updater/Vox.app/Contents/Resources"));
    case Tools:
        return path(QStringLiteral("peers/tools/inst"));
    case Rsync:
        return path(QStringLiteral("peers/rsync/inst"));
    }
    return QString();
}

// The steps depend on each other: publishing reads pristine/2, writeToolInputs() reads the
// published ini, and startServers() puts mirrors.ini into the directory that writeUpdaterFiles()
// creates. The installations hold no release files afterwards; restore() brings them in.
void BenchSite::prepare()
{
    // The servers' user must pass through the base.
    ::chmod(QFile::encodeName(base.path()).constData(), 0755);
    for (const char* dir :
         {"pristine/1", "pristine/2", "published", "data", "logs", "peers/updater/tmp",
          "peers/tools/stage", "peers/tools/inst", "peers/rsync/inst"})
        makeDir(path(QString::fromLatin1(dir)));
    // Version 1 has to be written first, because version 2 takes its unchanged files from there as
    // hard links. The two trees therefore share those files, and a change made in place to one
    // shows in the other.
    if (!release.write(1, path(QStringLiteral("pristine/1"))) ||
        !release.write(2, path(QStringLiteral("pristine/2")), path(QStringLiteral("pristine/1"))))
        fail(QStringLiteral("cannot write the release below ") + base.path());
    makeWorldReadable(path(QStringLiteral("pristine")));

    TimedRun::runChecked(BuildTree::updatePublish(),
                         publishArguments(path(QStringLiteral("published"))), {},
                         logFile(QStringLiteral("publish")));
    makeWorldReadable(path(QStringLiteral("published")));
    writeToolInputs();
    writeUpdaterFiles();
    startServers();
}

// Shared by prepare() and runPublish(), so the timed publishing does the same work as the one that
// made the served tree and differs only in the output directory.
QStringList BenchSite::publishArguments(const QString& output) const
{
    QStringList arguments{QStringLiteral("-t"),
                          QString::number(Version),
                          QStringLiteral("-k"),
                          DevKey::privateKeyPath(),
                          QStringLiteral("-o"),
                          output,
                          QStringLiteral("--replace"),
                          QStringLiteral("-s"),
                          QStringLiteral("client=") + path(QStringLiteral("pristine/2"))};
    for (const QString& pattern : SyntheticRelease::packPatterns())
        arguments << QStringLiteral("--pack") << pattern;
    for (const QString& removed : release.removedPaths())
        arguments << QStringLiteral("--delete") << removed;
    return arguments;
}

// From the published product ini, as an administrator would take them: the
// digest every installed file must have, where each file is published with
// the digest of what is fetched, and what goes.
void BenchSite::writeToolInputs()
{
    QSettings ini(path(QStringLiteral("published/%1/%2.ini").arg(Version).arg(UpdateType)),
                  QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("client"));
    QByteArray expected, table;
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys) {
        const QStringList fields = ini.value(key).toString().split(QStringLiteral("::"));
        const bool packed = fields.size() == 5 && !fields[4].isEmpty();
        const QString installed = packed ? fields[4] : key;
        expected += (packed ? fields[2] : fields[0]).toUtf8() + "  " + installed.toUtf8() + '\n';
        table +=
            installed.toUtf8() + '\t' + "client/" + key.toUtf8() + '\t' + fields[0].toUtf8() + '\n';
    }
    ini.endGroup();
    if (keys.size() != release.version(2).size())
        fail(QStringLiteral("the published product ini lists %1 files, not %2")
                 .arg(keys.size())
                 .arg(release.version(2).size()));
    writeText(path(QStringLiteral("data/expected.md5")), expected);
    writeText(path(QStringLiteral("data/table.tsv")), table);
    writeText(path(QStringLiteral("data/obsolete.txt")),
              release.removedPaths().join(QLatin1Char('\n')).toUtf8() + '\n');
    writeText(path(QStringLiteral("data/tools.sh")), ToolsScript);
    writeText(path(QStringLiteral("data/md5sum.sh")), Md5sumScript);
    writeText(path(QStringLiteral("data/publish-baseline.sh")), PublishBaselineScript);
}

void BenchSite::writeUpdaterFiles()
{
    const QString bundle = installRoot(Updater) + QStringLiteral("/update.app/Contents/MacOS");
    makeDir(bundle);
    updaterProgram = bundle + QStringLiteral("/update-cli");
    // QFile::copy() refuses to overwrite an existing file, so an earlier copy has to go first.
    QFile::remove(updaterProgram);
    if (!QFile::copy(BuildTree::updateCli(), updaterProgram))
        fail(QStringLiteral("cannot copy update-cli into ") + bundle);
    // Six streams match the --parallel-max 6 that tools.sh gives to curl. restore() writes the
    // same text again, so both places have to change together.
    writeText(installRoot(Updater) + QStringLiteral("/update.ini"), "[update]\nstreams=6\n");
}

void BenchSite::startServers()
{
    // One tree, two entries in mirrors.ini: three slots each, six in all,
    // as many as the tools' parallel transfers.
    const QString served = path(QStringLiteral("published"));
    nginx = std::make_unique<NginxServer>(QStringList{served, served});
    nginx->setWorkerUser("nobody nogroup");
    QString reason;
    if (!nginx->start(&reason))
        fail(reason);
    rsyncd = std::make_unique<RsyncDaemon>(path(QStringLiteral("pristine/2")));
    if (!rsyncd->start(&reason))
        fail(reason);

    writeMirrorList(installRoot(Updater), {nginx->url(0), nginx->url(1)});
}

void BenchSite::writeMirrorList(const QString& installRoot, const QStringList& urls)
{
    QSettings mirrors(installRoot + QStringLiteral("/mirrors.ini"), QSettings::IniFormat);
    mirrors.clear();
    mirrors.beginWriteArray(QStringLiteral("mirrors"), int(urls.size()));
    for (int i = 0; i < urls.size(); ++i) {
        mirrors.setArrayIndex(i);
        mirrors.setValue(QStringLiteral("mirror"), QStringLiteral("m%1").arg(i + 1));
    }
    mirrors.endArray();
    for (int i = 0; i < urls.size(); ++i) {
        mirrors.beginGroup(QStringLiteral("m%1").arg(i + 1));
        mirrors.setValue(QStringLiteral("url"), urls[i]);
        mirrors.setValue(QStringLiteral("retries"), 5);
        mirrors.endGroup();
    }
    mirrors.sync();
    if (mirrors.status() != QSettings::NoError)
        fail(QStringLiteral("cannot write mirrors.ini"));
}

void BenchSite::restore(Peer peer, int version)
{
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("--delete")};
    if (peer == Updater)
        arguments << QStringLiteral("--exclude=/update.app")
                  << QStringLiteral("--exclude=/update.ini")
                  << QStringLiteral("--exclude=/mirrors.ini");
    arguments << path(QStringLiteral("pristine/%1/").arg(version)) << installRoot(peer) + '/';
    TimedRun::runChecked(TimedRun::tool(QStringLiteral("rsync")), arguments, {},
                         logFile(QStringLiteral("restore")));
    if (peer == Updater) {
        QDir(path(QStringLiteral("peers/updater/tmp"))).removeRecursively();
        makeDir(path(QStringLiteral("peers/updater/tmp")));
        ::chmod(QFile::encodeName(path(QStringLiteral("peers/updater/tmp"))).constData(), 0700);
        writeText(installRoot(Updater) + QStringLiteral("/update.ini"), "[update]\nstreams=6\n");
    }
    if (peer == Tools) {
        QDir(path(QStringLiteral("peers/tools/stage"))).removeRecursively();
        makeDir(path(QStringLiteral("peers/tools/stage")));
    }
}

void BenchSite::verify(Peer peer, bool full) const
{
    const QString root = installRoot(peer);
    QHash<QString, const SyntheticRelease::File*> expected;
    for (const SyntheticRelease::File& file : release.version(2))
        expected.insert(file.path, &file);
    int seen = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QString relative = entry.mid(root.size() + 1);
        // The updater's own files: its bundle, its settings and mirror
        // list, the lock it keeps between runs.
        if (peer == Updater && (relative.startsWith(QLatin1String("update.app/")) ||
                                ReservedNames::isReservedInRoot(relative)))
            continue;
        const SyntheticRelease::File* file = expected.value(relative);
        if (!file)
            fail(QStringLiteral("%1 holds %2, which version 2 does not have").arg(root, relative));
        if (it.fileInfo().size() != file->size || (full && md5Of(entry) != release.md5Of(*file)))
            fail(QStringLiteral("%1 differs from version 2 in %2").arg(root, relative));
        ++seen;
    }
    if (seen != expected.size())
        fail(
            QStringLiteral("%1 lacks %2 files of version 2").arg(root).arg(expected.size() - seen));
}

TimedRun::Figures BenchSite::runUpdater(bool skipSyncs)
{
    QStringList arguments{QStringLiteral("--quiet"), UpdateType, QString::number(Version)};
    QString program = updaterProgram;
    QStringList prefix = updaterPrefix;
    if (skipSyncs)
        prefix.prepend(QStringLiteral("eatmydata"));
    if (!prefix.isEmpty()) {
        arguments = prefix.mid(1) + QStringList{program} + arguments;
        program = TimedRun::tool(prefix.first());
    }
    return TimedRun::runChecked(
        program, arguments,
        {QStringLiteral("TMPDIR=") + path(QStringLiteral("peers/updater/tmp")),
         QStringLiteral("LC_ALL=C.UTF-8")},
        logFile(QStringLiteral("updater")));
}

TimedRun::Figures BenchSite::runTools(bool sync)
{
    return TimedRun::runChecked(TimedRun::tool(QStringLiteral("bash")),
                                {path(QStringLiteral("data/tools.sh")), installRoot(Tools),
                                 path(QStringLiteral("peers/tools/stage")),
                                 nginx->url(0) + QStringLiteral("/%1").arg(Version),
                                 path(QStringLiteral("data")), QString::number(jobs()),
                                 QString::number(sync ? 1 : 0)},
                                {}, logFile(QStringLiteral("tools")));
}

TimedRun::Figures BenchSite::runRsync(bool fsync)
{
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("--checksum"),
                          QStringLiteral("--delete")};
    if (fsync)
        arguments << QStringLiteral("--fsync");
    arguments << rsyncd->url() << installRoot(Rsync) + '/';
    return TimedRun::runChecked(TimedRun::tool(QStringLiteral("rsync")), arguments, {},
                                logFile(QStringLiteral("rsync")));
}

TimedRun::Figures BenchSite::runMd5sum()
{
    return TimedRun::runChecked(
        TimedRun::tool(QStringLiteral("bash")),
        {path(QStringLiteral("data/md5sum.sh")), path(QStringLiteral("data/expected.md5")),
         path(QStringLiteral("peers/tools/stage")), QString::number(jobs())},
        {}, logFile(QStringLiteral("md5sum")), installRoot(Tools));
}

int BenchSite::jobs()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
}

TimedRun::Figures BenchSite::runPublish()
{
    // Uses a directory of its own, so the tree nginx serves stays as it is, and empties it so that
    // a run finds no output of the previous one.
    const QString output = path(QStringLiteral("publish-run"));
    QDir(output).removeRecursively();
    return TimedRun::runChecked(BuildTree::updatePublish(), publishArguments(output), {},
                                logFile(QStringLiteral("publish")));
}

TimedRun::Figures BenchSite::runPublishBaseline()
{
    const QString release2 = path(QStringLiteral("pristine/2"));
    const TimedRun::Figures figures =
        TimedRun::runChecked(TimedRun::tool(QStringLiteral("bash")),
                             {path(QStringLiteral("data/publish-baseline.sh")), release2}, {},
                             logFile(QStringLiteral("publish-baseline")));
    // The packed copies would be published themselves the next time.
    QDirIterator it(release2, {QStringLiteral("*.gz")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
    return figures;
}
