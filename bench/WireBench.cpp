#include "WireBench.h"

#include "BenchSite.h"
#include "BuildTree.h"
#include "CompiledRelease.h"
#include "DevKey.h"
#include "FigureTable.h"
#include "NginxServer.h"
#include "RsyncDaemon.h"
#include "TimedRun.h"
#include "filesystem/ReservedNames.h"
#include "patch/PatchList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>

#include <cstdio>
#include <stdexcept>

#include <sys/stat.h>

namespace {

const QString UpdateType = QStringLiteral("client_macosx");
const QString UpdaterName = QStringLiteral("update-cli");
const QString RsyncName = QStringLiteral("rsync --checksum");

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

void makeDir(const QString& path)
{
    if (!QDir().mkpath(path))
        fail(QStringLiteral("cannot create ") + path);
}

// Every file below `root` by its relative path, with its MD5.
QMap<QString, QByteArray> digests(const QString& root)
{
    QMap<QString, QByteArray> sums;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        QFile file(entry);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            fail(QStringLiteral("cannot read ") + entry);
        sums.insert(entry.mid(root.size() + 1), hash.result());
    }
    return sums;
}

quint16 portOf(const QString& url)
{
    return quint16(QUrl(url).port());
}

double megabytes(qint64 bytes)
{
    return double(bytes) / 1e6;
}

} // namespace

WireBench::WireBench(const ShapingProxy::Link& link, const QString& parentDir)
    : link(link)
    , base((parentDir.isEmpty() ? QDir::tempPath() : parentDir) +
           QStringLiteral("/voxharbor-wire-XXXXXX"))
{
    if (!base.isValid())
        fail(QStringLiteral("cannot create the benchmark's directory: ") + base.errorString());
}

WireBench::~WireBench()
{
    proxy.reset(); // before the servers: no connection outlives its target
    nginx.reset();
    rsyncd.reset();
}

QString WireBench::path(const QString& relative) const
{
    return base.filePath(relative);
}

void WireBench::prepare()
{
    CompiledRelease(CompiledRelease::Options{})
        .build(path(QStringLiteral("release")), BenchSite::jobs());
    for (int version = 1; version <= 2; ++version) {
        // As installed: bin_macosx is the parent of the client's root.
        const QString release = path(QStringLiteral("release/%1/").arg(version));
        const QString pristine = path(QStringLiteral("pristine/%1").arg(version));
        makeDir(pristine + QStringLiteral("/Resources"));
        TimedRun::runChecked(
            TimedRun::tool(QStringLiteral("cp")),
            {QStringLiteral("-al"), release + QStringLiteral("bin_macosx/."), pristine});
        TimedRun::runChecked(TimedRun::tool(QStringLiteral("cp")),
                             {QStringLiteral("-al"), release + QStringLiteral("client/."),
                              pristine + QStringLiteral("/Resources")});
        publish(version);
    }
    QString reason;
    if (!NginxServer::shareTree(path(QStringLiteral("pristine")), &reason) ||
        !NginxServer::shareTree(path(QStringLiteral("published")), &reason))
        fail(reason);

    const QString resources = path(QStringLiteral("peers/updater/Vox.app/Contents/Resources"));
    const QString bundle = resources + QStringLiteral("/update.app/Contents/MacOS");
    makeDir(bundle);
    makeDir(path(QStringLiteral("peers/rsync/Contents")));
    if (!QFile::copy(BuildTree::updateCli(), bundle + QStringLiteral("/update-cli")))
        fail(QStringLiteral("cannot copy update-cli into ") + bundle);
    startServers();
    BenchSite::writeMirrorList(resources, mirrorUrls);
}

void WireBench::publish(int version)
{
    const QString release = path(QStringLiteral("release/%1/").arg(version));
    QStringList arguments{QStringLiteral("-t"),       QString::number(version),
                          QStringLiteral("-k"),       DevKey::privateKeyPath(),
                          QStringLiteral("-o"),       path(QStringLiteral("published")),
                          QStringLiteral("--replace")};
    for (const QString& section : CompiledRelease::sections()) {
        arguments << QStringLiteral("-s") << section + '=' + release + section;
        if (version == 2)
            arguments << QStringLiteral("--previous")
                      << section + '=' + path(QStringLiteral("release/1/")) + section;
    }
    for (const QString& pattern : CompiledRelease::packPatterns())
        arguments << QStringLiteral("--pack") << pattern;
    makeDir(path(QStringLiteral("logs")));
    TimedRun::runChecked(BuildTree::updatePublish(), arguments, {},
                         path(QStringLiteral("logs/publish.log")));
}

void WireBench::startServers()
{
    const QString served = path(QStringLiteral("published"));
    nginx = std::make_unique<NginxServer>(QStringList{served, served});
    QString reason;
    if (!nginx->start(&reason))
        fail(reason);
    rsyncd = std::make_unique<RsyncDaemon>(path(QStringLiteral("pristine/2")));
    if (!rsyncd->start(&reason))
        fail(reason);
    // Every connection of both peers goes through the one link.
    proxy = std::make_unique<ShapingProxy>(link);
    for (int i = 0; i < 2; ++i)
        mirrorUrls << QStringLiteral("http://127.0.0.1:%1")
                          .arg(proxy->addRoute(QHostAddress::LocalHost, portOf(nginx->url(i))));
    const quint16 rsyncPort = proxy->addRoute(QHostAddress::LocalHost, portOf(rsyncd->url()));
    rsyncUrl = QStringLiteral("rsync://127.0.0.1:%1/release/").arg(rsyncPort);
    proxy->start();
}

// What version 2 changes, file by file, and what those files weigh whole:
// as installed and as published (packed where the publication packs).
QString WireBench::describeChanges() const
{
    int files = 0, changed = 0, added = 0, removed = 0, codeFiles = 0;
    qint64 total = 0, whole = 0, published = 0, code = 0;
    for (const QString& section : CompiledRelease::sections()) {
        const QString one = path(QStringLiteral("release/1/") + section);
        const QString two = path(QStringLiteral("release/2/") + section);
        const QMap<QString, QByteArray> before = digests(one), after = digests(two);
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const qint64 size = QFileInfo(two + '/' + it.key()).size();
            ++files;
            total += size;
            if (section == QLatin1String("bin_macosx")) {
                ++codeFiles;
                code += size;
            }
            if (before.value(it.key()) == it.value())
                continue;
            ++changed;
            added += !before.contains(it.key());
            whole += size;
            const QString mirrored =
                path(QStringLiteral("published/2/%1/%2").arg(section, it.key()));
            published += QFileInfo::exists(mirrored + QStringLiteral(".gz"))
                             ? QFileInfo(mirrored + QStringLiteral(".gz")).size()
                             : QFileInfo(mirrored).size();
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            removed += !after.contains(it.key());
    }
    return QStringLiteral("%1 files, %2 MB in version 2 (%8 MB of compiled code in %9 files); "
                          "it changes %3 files (%4 of them new) and removes %5: %6 MB as whole "
                          "files, %7 MB as published (libraries packed)")
        .arg(files)
        .arg(megabytes(total), 0, 'f', 1)
        .arg(changed)
        .arg(added)
        .arg(removed)
        .arg(megabytes(whole), 0, 'f', 2)
        .arg(megabytes(published), 0, 'f', 2)
        .arg(megabytes(code), 0, 'f', 1)
        .arg(codeFiles);
}

// The patches version 2 publishes, by kind of file: what each kind's
// patches weigh against the same files whole as installed.
QString WireBench::describePatches() const
{
    QFile file(path(QStringLiteral("published/2/") + PatchList::fileName(UpdateType)));
    const QByteArray list = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QList<PatchList::Entry> entries;
    QString problem;
    if (list.isEmpty() || !PatchList::parse(list, &entries, &problem))
        return problem.isEmpty() ? QStringLiteral("none published") : problem;
    struct Kind
    {
        int count = 0;
        qint64 patch = 0;
        qint64 whole = 0;
    };
    QMap<QString, Kind> kinds;
    for (const PatchList::Entry& entry : std::as_const(entries)) {
        const QString name = entry.target.section(QLatin1Char('/'), -1);
        const QString kind =
            entry.target.startsWith(QLatin1String("bin_macosx/MacOS/"))
                ? QStringLiteral("executable")
            : name.endsWith(QLatin1String(".dylib"))
                ? QStringLiteral("libraries")
                : QStringLiteral("resources .") + name.section(QLatin1Char('.'), -1);
        Kind& k = kinds[kind];
        ++k.count;
        k.patch += qint64(entry.patchSize);
        k.whole += qint64(entry.resultSize);
    }
    QStringList parts;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        parts << QStringLiteral("%1: %2 patches, %3 kB for %4 kB (%5 %)")
                     .arg(it.key())
                     .arg(it->count)
                     .arg(double(it->patch) / 1000.0, 0, 'f', 1)
                     .arg(double(it->whole) / 1000.0, 0, 'f', 1)
                     .arg(100.0 * double(it->patch) / double(qMax<qint64>(1, it->whole)), 0, 'f',
                          1);
    return parts.join(QStringLiteral("; "));
}

void WireBench::restore(const QString& contents, int version, bool updater)
{
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("--delete")};
    if (updater)
        arguments << QStringLiteral("--exclude=/Resources/update.app")
                  << QStringLiteral("--exclude=/Resources/mirrors.ini");
    arguments << path(QStringLiteral("pristine/%1/").arg(version)) << contents + '/';
    TimedRun::runChecked(TimedRun::tool(QStringLiteral("rsync")), arguments, {},
                         path(QStringLiteral("logs/restore.log")));
    if (updater) {
        const QString temp = path(QStringLiteral("peers/updater/tmp"));
        QDir(temp).removeRecursively();
        makeDir(temp);
        ::chmod(QFile::encodeName(temp).constData(), 0700);
        QFile ini(contents + QStringLiteral("/Resources/update.ini"));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            ini.write("[update]\nstreams=6\n") < 0)
            fail(QStringLiteral("cannot write update.ini"));
    }
}

// Throws unless `contents` holds exactly version 2, byte for byte (beside
// the updater's own files).
void WireBench::verify(const QString& contents, bool updater) const
{
    QMap<QString, QByteArray> found = digests(contents);
    if (updater)
        found.removeIf([](const auto& entry) {
            const QString& name = entry.key();
            return name.startsWith(QLatin1String("Resources/update.app/")) ||
                   (name.startsWith(QLatin1String("Resources/")) &&
                    ReservedNames::isReservedInRoot(name.mid(10)));
        });
    const QMap<QString, QByteArray> expected = digests(path(QStringLiteral("pristine/2")));
    if (found == expected)
        return;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (found.value(it.key()) != it.value())
            fail(QStringLiteral("%1 differs from version 2 in %2").arg(contents, it.key()));
    fail(QStringLiteral("%1 holds files that version 2 does not have").arg(contents));
}

void WireBench::run(int pairs)
{
    prepare();
    std::printf("\nwire: release pair of compiled code: %s\n", qPrintable(describeChanges()));
    std::printf("wire: patches of version 2 by kind: %s\n", qPrintable(describePatches()));
    std::fflush(stdout);
    const QString updaterRoot = path(QStringLiteral("peers/updater/Vox.app/Contents"));
    const QString rsyncRoot = path(QStringLiteral("peers/rsync/Contents"));
    FigureTable table(QStringLiteral("Update of the compiled release, 1 to 2, over one link of %1 "
                                     "(%2 rounds after a warm-up)")
                          .arg(proxy->describe())
                          .arg(pairs));
    QList<double> received[2], sent[2], receivedRatio;
    for (int round = 0; round <= pairs; ++round) {
        restore(updaterRoot, 1, true);
        proxy->resetCounts();
        const TimedRun::Figures updater = TimedRun::runChecked(
            updaterRoot + QStringLiteral("/Resources/update.app/Contents/MacOS/update-cli"),
            {QStringLiteral("--quiet"), UpdateType, QStringLiteral("2")},
            {QStringLiteral("TMPDIR=") + path(QStringLiteral("peers/updater/tmp")),
             QStringLiteral("LC_ALL=C.UTF-8")},
            path(QStringLiteral("logs/updater.log")));
        const ShapingProxy::Counts updaterBytes = proxy->total();
        verify(updaterRoot, true);

        restore(rsyncRoot, 1, false);
        proxy->resetCounts();
        const TimedRun::Figures rsync =
            TimedRun::runChecked(TimedRun::tool(QStringLiteral("rsync")),
                                 {QStringLiteral("-a"), QStringLiteral("--checksum"),
                                  QStringLiteral("--delete"), rsyncUrl, rsyncRoot + '/'},
                                 {}, path(QStringLiteral("logs/rsync.log")));
        const ShapingProxy::Counts rsyncBytes = proxy->total();
        verify(rsyncRoot, false);
        if (round == 0)
            continue;
        table.add(UpdaterName, updater);
        table.add(RsyncName, rsync);
        received[0] << megabytes(updaterBytes.toClient);
        received[1] << megabytes(rsyncBytes.toClient);
        sent[0] << megabytes(updaterBytes.toTarget);
        sent[1] << megabytes(rsyncBytes.toTarget);
        receivedRatio << double(updaterBytes.toClient) /
                             double(std::max<qint64>(1, rsyncBytes.toClient));
    }
    table.print();
    std::printf("  %-22s %-26s %s\n", "", "received MB [range]", "sent MB");
    for (int peer = 0; peer < 2; ++peer)
        std::printf("  %-22s %-26s %s\n", qPrintable(peer ? RsyncName : UpdaterName),
                    qPrintable(FigureTable::range(received[peer], 3)),
                    qPrintable(FigureTable::range(sent[peer], 3)));
    table.printRatio(UpdaterName, RsyncName);
    std::printf("  ratio %-38s received %s\n",
                qPrintable(UpdaterName + QStringLiteral(" / ") + RsyncName),
                qPrintable(FigureTable::range(receivedRatio, 2)));
    std::fflush(stdout);
}
