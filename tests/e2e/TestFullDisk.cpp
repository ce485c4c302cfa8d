#include "TestFullDisk.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "SmallDisk.h"
#include "TreeBuilder.h"
#include "UpdateRig.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 Page = 4096;
// Room for the installation and a whole run, with the updater's bundle in
// it, which a sanitized build alone makes about 60 MiB: a tmpfs takes memory
// only for what is written.
constexpr qint64 Roomy = 512 * 1024 * 1024;
constexpr int MediaSize = 200 * 1024;
constexpr int HugeSize = 3 * 1024 * 1024;

// Every file changes: three tracks that are copied, and optionally a
// library that packs to a few kilobytes but unpacks to 3 MiB.
ReleaseContent release(int version, bool withHuge)
{
    ReleaseContent content = ReleaseContent::small(version);
    for (int i = 0; i < 3; ++i)
        content.add(QStringLiteral("client"), QStringLiteral("media/track %1.bin").arg(i),
                    treebuilder::varied(MediaSize, 300 + 10 * i + version));
    if (withHuge)
        content.add(QStringLiteral("client"), QStringLiteral("lib/libhuge.dylib"),
                    QByteArray(HugeSize, char('a' + version)));
    return content;
}

// What a mirror is charged or struck off for.
const QStringList MirrorBlame{
    QStringLiteral("failed too many times"), QStringLiteral(" returned "),
    QStringLiteral("timed out on mirror"),   QStringLiteral("invalidating mirror"),
    QStringLiteral(" announced "),           QStringLiteral("sent more than")};

// A text that contains two of the phrases is listed twice, which does no harm: the callers only
// expect the list to be empty.
QStringList blamed(const QStringList& messages)
{
    QStringList found;
    for (const QString& text : messages)
        for (const QString& blame : MirrorBlame)
            if (text.contains(blame))
                found << text;
    return found;
}

// The first file below `session` that is not exactly its published copy
// (the session keeps a file of a section without the section's directory,
// and the product ini at the top); empty when there is none.
QString partialFileIn(const QString& session, const QString& published)
{
    QStringList tops{published};
    for (const QString& section : QDir(published).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tops << published + '/' + section;
    QDirIterator it(session, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(session).relativeFilePath(path);
        const QByteArray bytes = treebuilder::readFile(path);
        if (std::none_of(tops.cbegin(), tops.cend(), [&](const QString& top) {
                return treebuilder::readFile(top + '/' + relative) == bytes;
            }))
            return relative;
    }
    return QString();
}

} // namespace

void TestFullDisk::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

void TestFullDisk::fullDiskStopsAndAlaterRunCompletes_data()
{
    QTest::addColumn<bool>("sessionDisk"); // else the installation's
    QTest::addColumn<qint64>("free");      // bytes left when the run starts
    QTest::addColumn<QString>("failure");  // what could not be done
    QTest::addColumn<QString>("logged");   // a message of the failing step
    QTest::addColumn<bool>("withHuge");
    // clang-format off
    QTest::newRow("session: the product ini does not fit") << true << qint64(0) << "save" << "" << true;
    // 8192 + 204800 + 51200 = 264192 bytes: enough for one track of 204800, but not for two.
    QTest::newRow("session: the downloads fit only partly") << true << qint64(2 * Page + MediaSize + MediaSize / 4) << "save" << "" << true;
    // Room for one and a half tracks, so one copy can succeed before another fails, and the
    // installation has to come out unchanged all the same.
    QTest::newRow("installation: the copies fit only partly") << false << qint64(MediaSize + MediaSize / 2) << "install" << "Could not copy '" << false;
    // Half of what the library needs once unpacked; its packed form lies with the session, on
    // another disk.
    QTest::newRow("installation: an unpacked file does not fit") << false << qint64(HugeSize / 2) << "install" << "Could not unzip '" << true;
    // clang-format on
}

void TestFullDisk::fullDiskStopsAndAlaterRunCompletes()
{
    QFETCH(bool, sessionDisk);
    QFETCH(qint64, free);
    QFETCH(QString, failure);
    QFETCH(QString, logged);
    QFETCH(bool, withHuge);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = release(1, withHuge);
    const ReleaseContent v2 = release(2, withHuge);
    // A disk with room when the run checks it, that then fills up (another
    // program writing there) once the downloads are under way; they are
    // slowed down so that the run is still fetching when it does. A
    // session disk that has no room even for the product ini is full from
    // the start.
    const bool fillsDuringRun = !sessionDisk || free > 0;
    std::unique_ptr<SmallDisk> disk;
    if (!fillsDuringRun) {
        // tmpfs has no size 0: one page, taken by a filler.
        disk = std::make_unique<SmallDisk>(Page);
        if (!disk->isValid())
            QSKIP(qPrintable(disk->errorString()));
        treebuilder::writeFile(disk->path(), QStringLiteral("filler"), QByteArray(Page, 'f'));
    } else if (sessionDisk) {
        disk = std::make_unique<SmallDisk>(Roomy);
    } else {
        QVERIFY(QDir().mkpath(rig.clientDir()));
        disk = std::make_unique<SmallDisk>(Roomy, rig.clientDir());
    }
    if (!disk->isValid())
        QSKIP(qPrintable(disk->errorString()));
    if (sessionDisk)
        rig.setUpdaterTempDir(disk->path());
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    UpdateRig::Mirror first(QStringLiteral("first"));
    UpdateRig::Mirror second(QStringLiteral("second"));
    if (fillsDuringRun)
        first.limitRate = second.limitRate = "128k";
    RIG_VERIFY(rig, rig.startMirrors({first, second}));
    const TreeSnapshot before = rig.clientSnapshot();

    bool filled = !fillsDuringRun;
    bool fillFailed = false;
    const auto fillOnce = [&](UpdaterRun&, const QByteArray& line) {
        if (filled || !line.contains("\"Downloading client/"))
            return;
        filled = true;
        fillFailed = !disk->resize(disk->usedBytes() + free);
    };
    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"}, fillOnce);
    QVERIFY(filled && !fillFailed);
    QVERIFY2(run->exitCode() == 3, qPrintable(run->describe()));
    QCOMPARE(run->result(), QStringLiteral("failed"));
    // One error, that says that a disk is full, and which; the files that
    // failed with it are in the log.
    const QStringList errors = run->errors();
    QVERIFY2(errors.size() == 1, qPrintable(run->describe()));
    const QRegularExpression diskFull(
        QStringLiteral("^Not enough disk space to %1 (.+) on %2: No space left on device$")
            .arg(failure, QRegularExpression::escape(disk->path())));
    const QString writtenBelow = sessionDisk ? disk->path() : rig.contentsDir();
    const QRegularExpressionMatch match = diskFull.match(errors.first());
    QVERIFY2(match.hasMatch(), qPrintable(errors.first()));
    QVERIFY2(match.captured(1).startsWith(writtenBelow + '/'), qPrintable(errors.first()));
    if (!logged.isEmpty())
        QVERIFY2(!run->messages().filter(logged).filter(": No space left on device").isEmpty(),
                 qPrintable(run->describe()));
    // Nothing fetched is kept half: every file left in the session is whole.
    if (sessionDisk) {
        const QString partial =
            partialFileIn(rig.sessionDirs().value(0).prepend(disk->path() + '/'),
                          rig.publishedRoot() + QStringLiteral("/2"));
        QVERIFY2(partial.isEmpty(), qPrintable(partial));
    }
    QCOMPARE(blamed(run->messages()), QStringList());
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(rig.sessionDirs().size(), 1);
    QVERIFY(rig.hasSessionRecord());

    // Room made: the session goes on from what it has.
    QVERIFY(disk->resize(Roomy));
    const QStringList requestedBefore = e2echecks::requestedPaths(rig.accessLog("first")) +
                                        e2echecks::requestedPaths(rig.accessLog("second"));
    const auto again = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(again->exitCode() == 0, qPrintable(again->describe()));
    QVERIFY(again->messages().contains("Previous update session for v. 2 found"));
    QCOMPARE(blamed(again->messages()), QStringList());
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
    if (!sessionDisk) {
        // Everything had been downloaded and checked already: only the
        // signature is fetched again, as by every resumed session.
        const QStringList requests = e2echecks::requestedPaths(rig.accessLog("first")) +
                                     e2echecks::requestedPaths(rig.accessLog("second"));
        const QString signature = QStringLiteral("/2/client_macosx.ini.sig");
        QCOMPARE(requests.size(), requestedBefore.size() + 1);
        QCOMPARE(requests.count(signature), requestedBefore.count(signature) + 1);
    }
}

void TestFullDisk::spaceCheckedBeforeDownloading_data()
{
    QTest::addColumn<bool>("sessionDisk"); // else the installation's
    QTest::addColumn<QString>("what");
    // clang-format off
    QTest::newRow("session disk")      << true  << "for the downloads: they need ";
    QTest::newRow("installation disk") << false << "for the installation: it needs ";
    // clang-format on
}

// The plan finds that the run cannot fit: it stops before anything is
// fetched, saying how much is needed where and how much is free, with the
// installation and the session as they were.
void TestFullDisk::spaceCheckedBeforeDownloading()
{
    QFETCH(bool, sessionDisk);
    QFETCH(QString, what);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = release(1, true);
    const ReleaseContent v2 = release(2, true);
    if (!sessionDisk)
        QVERIFY(QDir().mkpath(rig.clientDir()));
    // Room for the product ini and a little more, far from a whole run.
    SmallDisk disk = sessionDisk ? SmallDisk(Roomy) : SmallDisk(Roomy, rig.clientDir());
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    if (sessionDisk)
        rig.setUpdaterTempDir(disk.path());
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));
    QVERIFY(disk.resize(disk.usedBytes() + 64 * Page));
    const TreeSnapshot before = rig.clientSnapshot();

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 3, qPrintable(run->describe()));
    const QJsonObject result = run->jsonLines().last();
    QCOMPARE(result.value("code").toString(), QStringLiteral("disk-full"));
    QCOMPARE(result.value("stage").toString(), QStringLiteral("plan"));
    const QString reason = result.value("reason").toString();
    const QRegularExpression shortage(
        QStringLiteral("^Not enough disk space %1[0-9.]+ [kM]B on %2.*, where [0-9.]+ kB are "
                       "free\\. Nothing was changed\\.$")
            .arg(QRegularExpression::escape(what), QRegularExpression::escape(disk.path())));
    QVERIFY2(shortage.match(reason).hasMatch(), qPrintable(reason));
    QCOMPARE(run->errors(), QStringList{reason});
    QCOMPARE(e2echecks::requestedPaths(rig.accessLog("only")),
             (QStringList{"/2/client_macosx.ini", "/2/client_macosx.ini.sig"}));
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}
