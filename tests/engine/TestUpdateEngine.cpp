#include "TestUpdateEngine.h"

#include "DevKey.h"
#include "EngineFixture.h"
#include "ImmutableFlag.h"
#include "InterruptedInstallation.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "app/Configuration.h"
#include "download/Mirrors.h"
#include "engine/MainTaskSpecification.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateIniData.h"
#include "fileops/InstallJournal.h"
#include "fileops/JournalCodec.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/InstallationLock.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

using Route = FaultyHttpServer::Route;
// An upper bound, not a delay: the QTRY macros return as soon as their condition holds.
constexpr int RunTimeoutMs = 20000;

// Everything the engine says, in order, as "message: ..." and the like.
struct EngineLog
{
    // The lambdas capture this object by address, so a log must not be copied or moved once it is
    // connected, nor may the engine emit after the log is gone. Signals emitted inside the
    // engine's constructor come too early to be recorded.
    explicit EngineLog(UpdateEngine& engine)
    {
        QObject::connect(&engine, &UpdateEngine::message, [this](const QString& text) {
            lines << QStringLiteral("message: ") + text;
        });
        QObject::connect(&engine, &UpdateEngine::error, [this](const QString& text) {
            lines << QStringLiteral("error: ") + text;
        });
        QObject::connect(&engine, &UpdateEngine::fatalError, [this](const QString& text) {
            lines << QStringLiteral("fatal: ") + text;
        });
        QObject::connect(&engine, &UpdateEngine::downloadProgress,
                         [this](quint64 done, quint64 total, quint64 speed, bool downloading) {
                             // The flag is written as 1 or 0: done 100, total 200, speed 50 while
                             // downloading reads "download: 100 200 50 1". The runs below end with
                             // "download: 0 0 0 0".
                             lines << QStringLiteral("download: %1 %2 %3 %4")
                                          .arg(done)
                                          .arg(total)
                                          .arg(speed)
                                          .arg(downloading);
                         });
        QObject::connect(&engine, &UpdateEngine::updateFinished,
                         [this] { lines << QStringLiteral("finished"); });
        QObject::connect(&engine, &UpdateEngine::updateCanceled,
                         [this] { lines << QStringLiteral("canceled"); });
    }
    bool has(const QString& line) const { return lines.contains(line); }
    QString text() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;
};

// QFileInfo::exists() follows links and reports a dangling one as missing; the second test makes a
// link count by itself, whatever it points to.
bool exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Reads the file afresh and returns "current" when that group is present, or an empty string when
// no session record is left.
QString currentGroupOf(const QString& settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    return settings.childGroups().contains(QStringLiteral("current")) ? QStringLiteral("current")
                                                                      : QString();
}

} // namespace

void TestUpdateEngine::proxySetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("fatal");

    // clang-format off
    QTest::newRow("none")         << "" << int(QNetworkProxy::NoProxy) << "" << 0 << false;
    QTest::newRow("host and port") << "http://proxy.example.com:8080" << int(QNetworkProxy::HttpProxy) << "proxy.example.com" << 8080 << false;
    // An address without a port falls back to 3128.
    QTest::newRow("default port") << "http://proxy.example.com" << int(QNetworkProxy::HttpProxy) << "proxy.example.com" << 3128 << false;
    // The user, password and path are dropped; just the host and port 81 reach the proxy.
    QTest::newRow("user ignored") << "http://user:pw@proxy.example.com:81/path" << int(QNetworkProxy::HttpProxy) << "proxy.example.com" << 81 << false;
    // The space in the host and the port "x" make the address invalid, so the engine reports it
    // and runs without a proxy.
    QTest::newRow("not a url")    << "http://exa mple.com:x" << int(QNetworkProxy::NoProxy) << "" << 0 << true;
    QTest::newRow("no host")      << "proxy.example.com:8080" << int(QNetworkProxy::NoProxy) << "" << 0 << true;
    // clang-format on
}

void TestUpdateEngine::proxySetting()
{
    QFETCH(QString, setting);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, fatal);

    EngineFixture fixture;
    // The setting has to be in update.ini before the engine is constructed, because that is when
    // the proxy is set up.
    fixture.writeSettings(QStringLiteral("update"), QStringLiteral("proxy"), setting);
    UpdateEngine engine(fixture.configuration, nullptr);
    QSignalSpy fatalSpy(&engine, &UpdateEngine::fatalError);

    const QNetworkProxy proxy = engine.getNetworkManager()->proxy();
    QCOMPARE(int(proxy.type()), type);
    QCOMPARE(proxy.hostName(), host);
    // Rows without a proxy compare just type and host; the port and the empty credentials matter
    // for an HTTP proxy alone.
    if (type == QNetworkProxy::HttpProxy) {
        QCOMPARE(int(proxy.port()), port);
        QVERIFY(proxy.user().isEmpty());
        QVERIFY(proxy.password().isEmpty());
    }
    // The report waits for the event loop, so a front end that connects
    // after constructing the engine still sees it.
    QCOMPARE(fatalSpy.count(), 0);
    QCoreApplication::processEvents();
    // One pass of the event loop delivers the queued report: one signal for a refused setting,
    // none for an accepted or empty one.
    QCOMPARE(fatalSpy.count(), fatal ? 1 : 0);
    if (fatal)
        QCOMPARE(fatalSpy.at(0).at(0).toString(),
                 QStringLiteral("'%1' is an invalid proxy specification").arg(setting));
}

void TestUpdateEngine::initializeRefusesWithoutMirrorFile()
{
    EngineFixture fixture;
    // The fixture has already written mirrors.ini, so it has to be taken away again before
    // initialize() looks for it.
    QFile::remove(fixture.rootFile(QStringLiteral("mirrors.ini")));
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(!engine.initialize());
    QCOMPARE(log.lines,
             QStringList{QStringLiteral("fatal: mirrors.ini is missing, cannot proceed.")});
    QCOMPARE(engine.getState(), UpdateEngine::EngineIdle);
    QVERIFY(!engine.busy());
    // The refusal comes before a session directory is chosen, so a failed start leaves nothing to
    // clean up.
    QVERIFY(fixture.configuration.tempDir.isEmpty());
}

void TestUpdateEngine::initializeRefusesAlphaWithoutLocation()
{
    EngineFixture fixture;
    // The channel is switched to alpha while update.ini holds no alpha location, and without that
    // address there is nothing to download from.
    fixture.configuration.updateChannel = AlphaChannel;
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(!engine.initialize());
    QVERIFY2(log.has(QStringLiteral(
                 "fatal: alpha parameter in channel section in update ini file not found")),
             qPrintable(log.text()));
    QCOMPARE(engine.getState(), UpdateEngine::EngineIdle);
}

// A record with the version now wanted means resume: initialize() takes over the old directory
// together with its contents instead of making a new one.
void TestUpdateEngine::initializeResumesSameVersion()
{
    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    UpdateIniData::modify(EngineFixture::Version, session, fixture.configuration.updateType);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    QCOMPARE(log.lines,
             QStringList{QStringLiteral("message: Previous update session for v. 12 found")});
    QCOMPARE(fixture.configuration.tempDir, session);
    QCOMPARE(treebuilder::readFile(session + QStringLiteral("/earlier.bin")),
             QByteArray("earlier download"));
    QCOMPARE(engine.getState(), UpdateEngine::EngineInitialized);
    // The engine counts as busy from a successful initialize() on, before startUpdate() has been
    // called.
    QVERIFY(engine.busy());
    QVERIFY(!engine.initialize()); // not twice
    QCOMPARE(engine.getMirrors()->getMirrorList().size(), 1);
}

void TestUpdateEngine::initializeRecordsTheSessionOnce_data()
{
    QTest::addColumn<QString>("recordedType");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("recorded as it is") << QString() << false;
    QTest::newRow("recorded for another update type") << QStringLiteral("other_type") << true;
}

// The settings file is written (and synced) only when its record of the
// session changes: on a busy disk each write waits behind other writers.
void TestUpdateEngine::initializeRecordsTheSessionOnce()
{
    QFETCH(QString, recordedType);
    QFETCH(bool, rewritten);
    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    const QString type = fixture.configuration.updateType;
    UpdateIniData::modify(EngineFixture::Version, session,
                          recordedType.isEmpty() ? type : recordedType);
    const QString settings = UpdateIniData::filename();
    const auto inodeOf = [](const QString& path) {
        struct stat status;
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? quint64(status.st_ino)
                                                                         : quint64(0);
    };
    const quint64 inodeBefore = inodeOf(settings);
    QVERIFY(inodeBefore != 0);
    UpdateEngine engine(fixture.configuration, nullptr);

    QVERIFY(engine.initialize());
    QCOMPARE(fixture.configuration.tempDir, session);
    // The writer replaces the file by a rename: a new inode.
    QCOMPARE(inodeOf(settings) != inodeBefore, rewritten);
    int version = 0;
    QString storedType;
    QString dir;
    QVERIFY(UpdateIniData::get(&version, &storedType, &dir));
    QCOMPARE(version, EngineFixture::Version);
    QCOMPARE(storedType, type);
    QCOMPARE(dir, session);
}

void TestUpdateEngine::initializeCleansUpOtherVersion_data()
{
    QTest::addColumn<bool>("withLink");
    QTest::newRow("plain tree") << false;
    QTest::newRow("tree holding links") << true;
}

// A session of another version is deleted and a new one begun. Links inside the old tree are
// neither followed nor removed, so the second row also shows that an incomplete removal is
// reported but does not stop the start.
void TestUpdateEngine::initializeCleansUpOtherVersion()
{
    QFETCH(bool, withLink);
    EngineFixture fixture;
    QTemporaryDir outside;
    treebuilder::writeFile(outside.path(), QStringLiteral("victim.txt"), "must stay");
    const TreeSnapshot outsideBefore = TreeSnapshot::take(outside.path());

    const QString old = fixture.makeSessionDir();
    treebuilder::writeFile(old, QStringLiteral("sub/deeper/.hidden"), "x");
    if (withLink) {
        // One link leads to a directory from inside a subdirectory, the other to a file from the
        // top level, so both kinds and both depths are covered.
        QVERIFY(QFile::link(outside.path(), old + QStringLiteral("/sub/to-outside")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim.txt")),
                            old + QStringLiteral("/victim-link")));
    }
    // The fixture asks for version 12, so a record for 11 sends initialize() to the cleanup rather
    // than to a resume.
    UpdateIniData::modify(11, old, fixture.configuration.updateType);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    // The leftover links keep the old directory from being removed, which turns the final "Ok"
    // into the failure message.
    const QStringList expected{
        QStringLiteral("message: Cleanup previous session (v. 11, %1) files...").arg(old),
        withLink ? QStringLiteral("message: Failed to remove directory")
                 : QStringLiteral("message: Ok")};
    QCOMPARE(log.lines, expected);
    QCOMPARE(TreeSnapshot::take(outside.path()), outsideBefore);
    if (withLink) {
        // Only the links, and the directories that hold them, are left.
        TreeSnapshot left = TreeSnapshot::take(old);
        // earlier.bin and sub/deeper with its hidden file are gone; sub stays because it still
        // holds a link.
        QCOMPARE(left.getEntries().keys(),
                 (QStringList{QStringLiteral("sub"), QStringLiteral("sub/to-outside"),
                              QStringLiteral("victim-link")}));
    } else {
        // The number may be taken again for the new session, but nothing
        // of the old one is left.
        QVERIFY(!exists(old + QStringLiteral("/earlier.bin")));
        QVERIFY(!exists(old + QStringLiteral("/sub")));
    }
    int version = 0;
    QString dir;
    // In both rows the record must now describe the new session, or the next start would try to
    // clean up the old one again.
    QVERIFY(UpdateIniData::get(&version, nullptr, &dir));
    QCOMPARE(version, EngineFixture::Version);
    QCOMPARE(dir, fixture.configuration.tempDir);
}

void TestUpdateEngine::initializeIgnoresForeignRecord()
{
    EngineFixture fixture;
    // A record naming a directory that is no session of ours counts as no
    // record: nothing in it is touched.
    QTemporaryDir foreign;
    treebuilder::writeFile(foreign.path(), QStringLiteral("document.txt"), "precious");
    const TreeSnapshot before = TreeSnapshot::take(foreign.path());
    // Version 11 would lead to a cleanup if this record were accepted, so the surviving document
    // shows that the directory is checked before the version counts.
    UpdateIniData::modify(11, foreign.path(), fixture.configuration.updateType);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.text()));
    QCOMPARE(TreeSnapshot::take(foreign.path()), before);
    // With the record ignored, the engine goes on as if there were none and makes a session
    // directory of its own.
    QVERIFY(UpdateIniData::isSessionDirectory(fixture.configuration.tempDir));
}

void TestUpdateEngine::initializeFinishesInterruptedInstallation_data()
{
    QTest::addColumn<int>("sessionVersion");
    QTest::addColumn<bool>("committed");
    // Where the journal is: the installation root, or the session directory
    // where an earlier version of the updater kept it.
    QTest::addColumn<bool>("inSession");

    // clang-format off
    QTest::newRow("same version, files half installed")                 << EngineFixture::Version << false << false;
    QTest::newRow("same version, deletions left")                       << EngineFixture::Version << true  << false;
    QTest::newRow("other version, files half installed")                << 11                     << false << false;
    QTest::newRow("other version, deletions left")                      << 11                     << true  << false;
    QTest::newRow("journal of an earlier version, files half installed") << EngineFixture::Version << false << true;
    QTest::newRow("journal of an earlier version, other version")        << 11                     << true  << true;
    // clang-format on
}

// A run interrupted during the installation leaves its journal in the
// installation root; the next initialize() undoes what it did, or, when
// every file was in place, completes its deletions, before anything else.
// A session of another version is finished so before its directory goes,
// and a journal that an earlier version left in the session directory is
// finished as well.
void TestUpdateEngine::initializeFinishesInterruptedInstallation()
{
    QFETCH(int, sessionVersion);
    QFETCH(bool, committed);
    QFETCH(bool, inSession);

    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    const QString journalDir = inSession ? session : fixture.root();
    InterruptedInstallation installation(fixture.root(), journalDir);
    installation.layOut();
    TreeSnapshot expected = fixture.installation();
    if (committed) {
        QVERIFY(installation.complete());
        expected = fixture.installation();
        expected.without(InstallJournal::FileName);
        for (const QString& deletion : installation.deletions())
            expected.without(deletion);
    } else {
        QVERIFY(installation.take(3, InterruptedInstallation::HalfWritten));
    }
    installation.close();
    UpdateIniData::modify(sessionVersion, session, fixture.configuration.updateType);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY2(engine.initialize(), qPrintable(log.text()));
    const QString finishing = committed ? "message: Completing an interrupted installation"
                                        : "message: Undoing an interrupted installation";
    const QStringList messages =
        sessionVersion == EngineFixture::Version
            ? QStringList{finishing, "message: Previous update session for v. 12 found"}
            : QStringList{finishing,
                          QStringLiteral("message: Cleanup previous session (v. 11, %1) files...")
                              .arg(session),
                          "message: Ok"};
    QCOMPARE(log.lines, messages);
    const TreeSnapshot after = fixture.installation();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
    QVERIFY(!InstallJournal::existsIn(journalDir));
    if (sessionVersion == EngineFixture::Version)
        QCOMPARE(fixture.configuration.tempDir, session);
}

// The mirror list may be among the files an update replaces: an
// interruption that left it moved aside is undone before the run looks
// for it.
void TestUpdateEngine::interruptedInstallationGivesBackTheMirrorList()
{
    EngineFixture fixture;
    const QString root = fixture.root() + QLatin1Char('/');
    const QString session = fixture.makeSessionDir();
    {
        InstallJournal journal;
        QVERIFY(journal.create(fixture.root()));
        QVERIFY(journal.announce(RollbackData(RollbackData::Rename, root + "mirrors.ini",
                                              root + "_old_mirrors.ini")) >= 0);
        QVERIFY(Configuration::installationFiles().rename(root + "mirrors.ini",
                                                          root + "_old_mirrors.ini"));
    }
    UpdateIniData::modify(EngineFixture::Version, session, fixture.configuration.updateType);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY2(engine.initialize(), qPrintable(log.text()));
    QVERIFY(exists(root + "mirrors.ini"));
    QVERIFY(!exists(root + "_old_mirrors.ini"));
    QCOMPARE(engine.getMirrors()->getMirrorList().size(), 1);
}

// A journal is only read in a session directory of ours: a record that
// names any other directory leaves it, and the installation, untouched.
void TestUpdateEngine::initializeLeavesForeignJournal()
{
    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    InterruptedInstallation installation(fixture.root(), session);
    installation.layOut();
    QVERIFY(installation.take(3));
    installation.close();
    QTemporaryDir foreign;
    QVERIFY(QFile::rename(InstallJournal::pathIn(session), InstallJournal::pathIn(foreign.path())));
    const TreeSnapshot foreignBefore = TreeSnapshot::take(foreign.path());
    const TreeSnapshot before = fixture.installation();
    UpdateIniData::modify(EngineFixture::Version, foreign.path(), fixture.configuration.updateType);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.text()));
    QCOMPARE(TreeSnapshot::take(foreign.path()), foreignBefore);
    const TreeSnapshot after = fixture.installation();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

// An undo that cannot be recorded must not be followed by a new
// installation: the run stops, and the next start carries on.
void TestUpdateEngine::unwritableJournalStopsTheRun()
{
    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    InterruptedInstallation installation(fixture.root(), fixture.root());
    installation.layOut();
    const TreeSnapshot untouched = fixture.installation();
    QVERIFY(installation.take(4));
    installation.close();
    UpdateIniData::modify(EngineFixture::Version, session, fixture.configuration.updateType);
    const TreeSnapshot interrupted = fixture.installation();
    {
        ImmutableFlag frozen(InstallJournal::pathIn(fixture.root()));
        if (!frozen.isSet())
            QSKIP(qPrintable(frozen.reason()));
        UpdateEngine engine(fixture.configuration, nullptr);
        EngineLog log(engine);
        QVERIFY(!engine.initialize());
        QCOMPARE(log.lines,
                 (QStringList{"message: Undoing an interrupted installation",
                              "fatal: Could not write the installation journal '" +
                                  InstallJournal::pathIn(fixture.root()) +
                                  "'; the interrupted installation is undone at the next start"}));
        QCOMPARE(engine.getState(), UpdateEngine::EngineIdle);
        const TreeSnapshot now = fixture.installation();
        QVERIFY2(now == interrupted, qPrintable(now.diff(interrupted)));
        QVERIFY(UpdateIniData::get());
    }
    UpdateEngine engine(fixture.configuration, nullptr);
    QVERIFY(engine.initialize());
    TreeSnapshot after = fixture.installation();
    after.without("mirrors.ini");
    TreeSnapshot expected = untouched;
    expected.without("mirrors.ini");
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

// Another process holds the installation's lock: initialize() says so and
// looks at nothing, not even the journal of an interrupted installation,
// and neither does the removal of old copies at start-up. Once the lock is
// free, the interrupted installation is undone as usual.
void TestUpdateEngine::lockHeldElsewhereStopsBeforeAnything()
{
    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    treebuilder::writeFile(fixture.root(), "_old_update", "the running updater's old copy");
    InterruptedInstallation installation(fixture.root(), fixture.root());
    installation.layOut();
    QVERIFY(installation.take(3));
    installation.close();
    UpdateIniData::modify(EngineFixture::Version, session, fixture.configuration.updateType);
    const TreeSnapshot before = fixture.installation();
    const TreeSnapshot sessionBefore = TreeSnapshot::take(session);

    // Another open file description of the lock file: to flock(), another
    // process.
    const FileDescriptor other(
        ::open(QFile::encodeName(fixture.rootFile(InstallationLock::FileName)).constData(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    QVERIFY(other.isValid());
    QCOMPARE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    {
        UpdateEngine::removeOldFilesOfInstallation();
        UpdateEngine engine(fixture.configuration, nullptr);
        EngineLog log(engine);
        QVERIFY(!engine.initialize());
        QCOMPARE(log.lines, QStringList{QStringLiteral("fatal: Another update of this "
                                                       "installation (%1) is running. This one "
                                                       "ends without changing anything.")
                                            .arg(QDir::cleanPath(fixture.root()))});
        QCOMPARE(engine.getState(), UpdateEngine::EngineIdle);
        const TreeSnapshot after = fixture.installation();
        QVERIFY2(after == before, qPrintable(after.diff(before)));
        QCOMPARE(TreeSnapshot::take(session), sessionBefore);
        QVERIFY(!InstallationLock::isHeld(fixture.root()));
    }
    ::flock(other.get(), LOCK_UN);

    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);
    QVERIFY2(engine.initialize(), qPrintable(log.text()));
    QCOMPARE(log.lines.value(0), QStringLiteral("message: Undoing an interrupted installation"));
    QVERIFY(InstallationLock::isHeld(fixture.root()));
}

// A record damaged in the middle of the journal, with sound records after
// it: what the installation holds is not known. Nothing is undone, the
// run stops with a message that says so, and the journal stays as it was
// for a later run or for support.
void TestUpdateEngine::damagedJournalStopsTheRun()
{
    EngineFixture fixture;
    const QString session = fixture.makeSessionDir();
    InterruptedInstallation installation(fixture.root(), fixture.root());
    installation.layOut();
    QVERIFY(installation.take(4));
    installation.close();
    UpdateIniData::modify(EngineFixture::Version, session, fixture.configuration.updateType);
    const QString journalPath = InstallJournal::pathIn(fixture.root());
    QByteArray bytes = treebuilder::readFile(journalPath);
    const JournalCodec::Contents parsed = JournalCodec::parse(bytes);
    QCOMPARE(parsed.records.size(), 5);
    // The third step's record: a byte of its payload flipped.
    const JournalCodec::Record& damaged = parsed.records[3];
    bytes[damaged.offset + damaged.size - 2] =
        char(bytes[damaged.offset + damaged.size - 2] ^ 0x20);
    treebuilder::writeFile(fixture.root(), InstallJournal::FileName, bytes, 0600);
    const TreeSnapshot interrupted = fixture.installation();

    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);
    QVERIFY(!engine.initialize());
    QCOMPARE(log.lines,
             (QStringList{QStringLiteral("message: The journal of an interrupted installation, "
                                         "%1, is damaged at byte %2: nothing was undone or "
                                         "changed, and the journal was kept.")
                              .arg(journalPath)
                              .arg(damaged.offset),
                          QStringLiteral("fatal: The installation journal '%1' is damaged, so it "
                                         "is not known what the interrupted installation "
                                         "changed. Nothing was undone or installed, and the "
                                         "journal was kept; reinstall Voxharbor, or send the "
                                         "journal to support.")
                              .arg(journalPath)}));
    const TreeSnapshot after = fixture.installation();
    QVERIFY2(after == interrupted, qPrintable(after.diff(interrupted)));
    QCOMPARE(treebuilder::readFile(journalPath), bytes);
}

// A new session directory is recorded before it is made: an interruption
// in between leaves a record naming nothing, which counts as none, rather
// than a directory that no record names and nobody removes.
void TestUpdateEngine::newSessionIsRecordedBeforeItIsMade()
{
    EngineFixture fixture;
    QStringList claimed;
    Configuration configuration;
    const bool made = configuration.createTempDir([&](const QString& candidate) {
        // In a lambda a failing QVERIFY returns from the lambda alone; the name is then not added
        // to the list, and the comparison below fails too.
        QVERIFY(!exists(candidate));
        claimed << candidate;
    });
    QVERIFY(made);
    // One claim, and it is for the directory that was made: the callback did not announce a name
    // that was then given up.
    QCOMPARE(claimed, QStringList{configuration.tempDir});

    // The first directory still exists, so the engine has to settle on another name, and the
    // record must hold that final one.
    UpdateEngine engine(fixture.configuration, nullptr);
    QVERIFY(engine.initialize());
    QString dir;
    QVERIFY(UpdateIniData::get(nullptr, nullptr, &dir));
    QCOMPARE(dir, fixture.configuration.tempDir);
    // The name taken by the first directory is passed over, unclaimed.
    QVERIFY(dir != configuration.tempDir);
}

void TestUpdateEngine::successfulRunCleansUp()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    treebuilder::writeFile(fixture.root(), QStringLiteral("readme.txt"), "old readme");
    treebuilder::writeFile(QDir::tempPath(), QStringLiteral("kvrclientupdateargs"),
                           "client_macosx\n12\n");
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    const QString session = fixture.configuration.tempDir;
    QVERIFY(engine.startUpdate());
    QCOMPARE(engine.getState(), UpdateEngine::EngineRunning);
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("finished")), RunTimeoutMs);

    QCOMPARE(log.lines.first(), QStringLiteral("message: Starting update process"));
    QStringList tail = log.lines.mid(log.lines.size() - 7);
    // The summary: what was fetched, installed and removed, from where.
    const QRegularExpression summary(
        "^message: Downloaded 2 files \\(21 bytes\\), installed 2, removed 0 obsolete files in "
        "[0-9.]+ s; mirrors used: m0$");
    QVERIFY2(summary.match(tail.takeAt(3)).hasMatch(), qPrintable(log.text()));
    QCOMPARE(tail,
             (QStringList{QStringLiteral("message: Starting file deletes"),
                          QStringLiteral("message: Remove temporary files..."),
                          QStringLiteral("message: Temporary files removed."),
                          QStringLiteral("message: Update successfully finished"),
                          QStringLiteral("download: 21 21 0 0"), QStringLiteral("finished")}));
    QCOMPARE(engine.getState(), UpdateEngine::EngineFinished);
    QVERIFY(!engine.busy());
    QCOMPARE(treebuilder::readFile(fixture.rootFile(QStringLiteral("readme.txt"))),
             QByteArray("new readme"));
    QCOMPARE(treebuilder::readFile(fixture.rootFile(QStringLiteral("lib/a.dylib"))),
             QByteArray("new library"));
    QVERIFY(!exists(session));
    QVERIFY(currentGroupOf(UpdateIniData::filename()).isEmpty());
    QVERIFY(!exists(Configuration::getTempArgsFileName()));
    QVERIFY(!engine.getMainTask());
}

void TestUpdateEngine::userCancelKeepsSessionForNextRun()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    fixture.server.setRoute(EngineFixture::remote(QStringLiteral("client/readme.txt")),
                            Route::with(FaultyHttpServer::StallAfterHeaders, "new readme"));
    treebuilder::writeFile(QDir::tempPath(), QStringLiteral("kvrclientupdateargs"),
                           "client_macosx\n12\n");
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    const QString session = fixture.configuration.tempDir;
    QVERIFY(engine.startUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("message: Downloading client/readme.txt")),
                             RunTimeoutMs);
    engine.cancelUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("canceled")), RunTimeoutMs);

    const QStringList tail = log.lines.mid(log.lines.size() - 3);
    QCOMPARE(tail, (QStringList{QStringLiteral("message: User aborted update"),
                                QStringLiteral("download: 0 0 0 0"), QStringLiteral("canceled")}));
    QCOMPARE(engine.getState(), UpdateEngine::EngineCanceled);
    QVERIFY(!engine.busy());
    QVERIFY(exists(session + QStringLiteral("/client_macosx.ini")));
    QVERIFY(exists(Configuration::getTempArgsFileName()));

    // The next run picks the session up again.
    engine.reset();
    QCOMPARE(engine.getState(), UpdateEngine::EngineIdle);
    log.lines.clear();
    fixture.server.serve(EngineFixture::remote(QStringLiteral("client/readme.txt")), "new readme");
    QVERIFY(engine.initialize());
    QCOMPARE(log.lines,
             QStringList{QStringLiteral("message: Previous update session for v. 12 found")});
    QCOMPARE(fixture.configuration.tempDir, session);
    const int iniRequests =
        fixture.server.hits(EngineFixture::remote(QStringLiteral("client_macosx.ini")));
    QVERIFY(engine.startUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("finished")), RunTimeoutMs);
    QCOMPARE(fixture.server.hits(EngineFixture::remote(QStringLiteral("client_macosx.ini"))),
             iniRequests);
    QVERIFY(!exists(session));
}

// A cancel once the installation is committed undoes nothing: the run is
// reported as finished, says which deletions were left, and keeps the
// committed journal, from which the next start finishes them.
void TestUpdateEngine::cancelAmongDeletionsReportsTheInstalledUpdate()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture;
    treebuilder::writeFile(fixture.root(), QStringLiteral("readme.txt"), "old readme");
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);
    // At once, as the deletions start: none of them has run yet.
    QObject::connect(&engine, &UpdateEngine::message, [&engine](const QString& text) {
        if (text == QLatin1String("Starting file deletes"))
            engine.cancelUpdate();
    });

    QVERIFY(engine.initialize());
    QVERIFY(engine.startUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(
        log.has(QStringLiteral("finished")) || log.has(QStringLiteral("canceled")), RunTimeoutMs);
    QVERIFY2(log.has(QStringLiteral("finished")), qPrintable(log.text()));
    QCOMPARE(engine.getState(), UpdateEngine::EngineFinished);
    QCOMPARE(engine.getStage(), UpdateStage::Delete);
    const QString left = engine.getDeletionsLeft();
    QVERIFY2(left.startsWith(QLatin1String("The new version is installed, but the removal of "
                                           "obsolete files was stopped (1 were planned)")),
             qPrintable(left));
    QVERIFY(log.has(QStringLiteral("message: ") + left));
    QCOMPARE(treebuilder::readFile(fixture.rootFile(QStringLiteral("readme.txt"))),
             QByteArray("new readme"));
    QVERIFY(exists(InstallJournal::pathIn(fixture.root())));
    const TreeSnapshot installed = fixture.installation();

    engine.reset();
    QVERIFY(engine.initialize());
    const TreeSnapshot finished = fixture.installation();
    QVERIFY(!exists(InstallJournal::pathIn(fixture.root())));
    QCOMPARE(finished.getEntries().size(), installed.getEntries().size() - 2);
    QCOMPARE(treebuilder::readFile(fixture.rootFile(QStringLiteral("readme.txt"))),
             QByteArray("new readme"));
}

// A failed run ends with the same "canceled" line as one stopped by the user. The missing abort
// text and the message about the mirrors are what tell the two apart.
void TestUpdateEngine::failedRunEndsWithoutAbortText()
{
    EngineFixture fixture;
    fixture.server.respond(EngineFixture::remote(QStringLiteral("client_macosx.ini")), 404);
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    const QString session = fixture.configuration.tempDir;
    QVERIFY(engine.startUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("canceled")), RunTimeoutMs);
    QVERIFY2(!log.text().contains(QStringLiteral("User aborted update")), qPrintable(log.text()));
    QVERIFY(
        log.has(QStringLiteral("message: There are no (more) known working mirrors available")));
    QCOMPARE(log.lines.mid(log.lines.size() - 2),
             (QStringList{QStringLiteral("download: 0 0 0 0"), QStringLiteral("canceled")}));
    // The session and its record stay after a failure too, so a later start can resume what was
    // already fetched.
    QVERIFY(exists(session));
    QVERIFY(UpdateIniData::get());
}

void TestUpdateEngine::sampleReportsTransferWhileRunning()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    EngineFixture fixture({{QStringLiteral("big.bin"), treebuilder::varied(64 * 1024, 1)}});
    fixture.server.setRoute(EngineFixture::remote(QStringLiteral("client/big.bin")),
                            Route::slow(treebuilder::varied(64 * 1024, 1), 256, 10));
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);

    QVERIFY(engine.initialize());
    QVERIFY(engine.startUpdate());
    const QRegularExpression transferring(
        QStringLiteral("download: [1-9][0-9]* [1-9][0-9]* [1-9][0-9]* 1"));
    QTRY_VERIFY2_WITH_TIMEOUT(log.text().contains(transferring), qPrintable(log.text()),
                              RunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("finished")), RunTimeoutMs);
    // Nothing is sampled after the end.
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
}

// An idle engine has no run to stop or clear, so both calls must be silent and leave the state
// alone, and a start without a prior initialize() is refused.
void TestUpdateEngine::cancelAndResetWhenIdleDoNothing()
{
    EngineFixture fixture;
    UpdateEngine engine(fixture.configuration, nullptr);
    EngineLog log(engine);
    engine.cancelUpdate();
    engine.reset();
    QVERIFY(!engine.startUpdate()); // not initialised
    // Gives queued signals a chance to arrive, so that an empty log really means that nothing was
    // emitted.
    QCoreApplication::processEvents();
    QVERIFY(log.lines.isEmpty());
    QCOMPARE(engine.getState(), UpdateEngine::EngineIdle);
}

void TestUpdateEngine::bannerSizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("shown");

    // clang-format off
    QTest::newRow("at the limit")          << 270000 << true  << true;
    // The limit is inclusive: 270000 bytes are shown, one more is refused.
    QTest::newRow("one byte over")         << 270001 << true  << false;
    // Without a length in the header the size is unknown beforehand, so the limit has to hold for
    // the bytes as they arrive.
    QTest::newRow("no length, small")      << 1000   << false << true;
    QTest::newRow("no length, over limit") << 400000 << false << false;
    // clang-format on
}

void TestUpdateEngine::bannerSizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, announced);
    QFETCH(bool, shown);

    EngineFixture fixture;
    const QByteArray image = treebuilder::varied(size, 7);
    fixture.server.setRoute(
        QStringLiteral("/banner.png"),
        Route::with(announced ? FaultyHttpServer::NoFault : FaultyHttpServer::NoLength, image));
    UpdateEngine engine(fixture.configuration, nullptr);
    QSignalSpy found(&engine, &UpdateEngine::bannerFound);

    engine.onBannerFound(fixture.server.baseUrl() + QStringLiteral("/banner.png"),
                         QStringLiteral("https://www.example.com/"));
    // Waits for the request first; otherwise the rows that expect no banner could pass before the
    // engine had even asked for the image.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.server.hits(QStringLiteral("/banner.png")), 1, RunTimeoutMs);
    if (shown) {
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, RunTimeoutMs);
        QCOMPARE(found.at(0).at(0).toByteArray(), image);
        QCOMPARE(found.at(0).at(1).toString(), QStringLiteral("https://www.example.com/"));
    } else {
        // The absence of a signal cannot be waited for, so the test allows a fixed time in which a
        // wrong one would show up.
        QTest::qWait(300);
        QCOMPARE(found.count(), 0);
    }
    // The engine takes the next banner once the previous one is done with.
    fixture.server.serve(QStringLiteral("/next.png"), "small");
    engine.onBannerFound(fixture.server.baseUrl() + QStringLiteral("/next.png"), QString());
    // The second banner adds one signal to the first result: 1 + 1 = 2 where the large image was
    // shown, 0 + 1 = 1 where it was refused.
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), shown ? 2 : 1, RunTimeoutMs);
}

void TestUpdateEngine::bannerAddressesMustBeWebAddresses_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("click");
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<QString>("clickPassed");

    // clang-format off
    QTest::newRow("web addresses")      << "HTTP" << "https://www.example.com/" << true  << "https://www.example.com/";
    // A banner without a click address is still valid: the picture is shown and the empty text is
    // passed on.
    QTest::newRow("empty click")        << "HTTP" << ""                         << true  << "";
    // A click address that is not a web address costs the banner its link, not its picture: the
    // image is still fetched and the address arrives empty.
    QTest::newRow("file click dropped") << "HTTP" << "file:///etc/passwd"       << true  << "";
    QTest::newRow("script click")       << "HTTP" << "javascript:alert(1)"      << true  << "";
    // A refused image address stops the banner altogether, even with a good click address; the
    // last column is not compared in these rows.
    QTest::newRow("file image")         << "file:///etc/passwd" << "https://www.example.com/" << false << "";
    QTest::newRow("not a url")          << "::::"  << "https://www.example.com/" << false << "";
    QTest::newRow("empty image")        << ""      << "https://www.example.com/" << false << "";
    // clang-format on
}

void TestUpdateEngine::bannerAddressesMustBeWebAddresses()
{
    QFETCH(QString, image);
    QFETCH(QString, click);
    QFETCH(bool, fetched);
    QFETCH(QString, clickPassed);

    EngineFixture fixture;
    fixture.server.serve(QStringLiteral("/banner.png"), "picture bytes");
    // The server's address is known only at run time, so the rows use "HTTP" as a marker that is
    // replaced here.
    if (image == QLatin1String("HTTP"))
        image = fixture.server.baseUrl() + QStringLiteral("/banner.png");
    UpdateEngine engine(fixture.configuration, nullptr);
    QSignalSpy found(&engine, &UpdateEngine::bannerFound);

    engine.onBannerFound(image, click);
    if (fetched) {
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, RunTimeoutMs);
        QCOMPARE(found.at(0).at(1).toString(), clickPassed);
    } else {
        QTest::qWait(200);
        QCOMPARE(found.count(), 0);
        // The refusal must come before any fetch, so the server has not seen a single request.
        QVERIFY(fixture.server.requests.isEmpty());
    }
}

void TestUpdateEngine::cleanupDirectoryNeverFollowsLinks()
{
    QTemporaryDir base;
    QTemporaryDir outside;
    treebuilder::writeFile(outside.path(), QStringLiteral("victim.txt"), "must stay");
    treebuilder::writeFile(outside.path(), QStringLiteral("dir/inner.txt"), "must stay too");
    const TreeSnapshot outsideBefore = TreeSnapshot::take(outside.path());

    const QString tree = base.filePath(QStringLiteral("tree"));
    treebuilder::writeFile(tree, QStringLiteral("a.txt"), "a");
    treebuilder::writeFile(tree, QStringLiteral(".hidden"), "h");
    treebuilder::writeFile(tree, QStringLiteral("empty/sub/deep.bin"), "d");
    treebuilder::writeFile(tree, QStringLiteral("holder/file.txt"), "f");
    QVERIFY(QFile::link(outside.path() + QStringLiteral("/dir"),
                        tree + QStringLiteral("/holder/dirlink")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim.txt")),
                        tree + QStringLiteral("/filelink")));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/target"), tree + QStringLiteral("/dangling")));
    // Enough files in one directory to be removed by several threads, with
    // a link among them.
    for (int i = 0; i < 150; ++i)
        treebuilder::writeFile(tree, QStringLiteral("many/f%1").arg(i), "m");
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim.txt")),
                        tree + QStringLiteral("/many/link")));

    UpdateEngine::cleanupDirectory(tree);

    QCOMPARE(TreeSnapshot::take(outside.path()), outsideBefore);
    const TreeSnapshot left = TreeSnapshot::take(tree);
    QCOMPARE(left.getEntries().keys(),
             (QStringList{QStringLiteral("dangling"), QStringLiteral("filelink"),
                          QStringLiteral("holder"), QStringLiteral("holder/dirlink"),
                          QStringLiteral("many"), QStringLiteral("many/link")}));
    QVERIFY(QFileInfo(tree).isDir()); // the directory itself stays

    // A tree that is itself a link is not entered.
    const QString linkedTree = base.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(outside.path(), linkedTree));
    UpdateEngine::cleanupDirectory(linkedTree);
    QCOMPARE(TreeSnapshot::take(outside.path()), outsideBefore);
}

void TestUpdateEngine::removeOldFilesOnlyTouchesOldCopies()
{
    QTemporaryDir root;
    Configuration::setAppRootPathOverride(root.path());
    treebuilder::writeFile(root.path(), QStringLiteral("_old_update"), "old");
    treebuilder::writeFile(root.path(), QStringLiteral("_old_libQtCore.so.4"), "old");
    treebuilder::writeFile(root.path(), QStringLiteral("imageformats/_old_libqgif.so"), "old");
    treebuilder::writeFile(root.path(), QStringLiteral("accessible/_old_libqtaccessiblewidgets.so"),
                           "old");
    treebuilder::writeFile(root.path(), QStringLiteral("update"), "current");
    treebuilder::writeFile(root.path(), QStringLiteral("_old_readme.txt"), "not special");
    treebuilder::writeFile(root.path(), QStringLiteral("_old_Update"), "other case");
    treebuilder::writeFile(root.path(), QStringLiteral("lib/_old_update"), "other directory");

    UpdateEngine::removeOldFilesOfInstallation();
    InstallationLock::release(root.path());
    Configuration::setAppRootPathOverride(QString());

    QCOMPARE(TreeSnapshot::take(root.path()).getEntries().keys(),
             (QStringList{QStringLiteral(".update.lock"), QStringLiteral("_old_Update"),
                          QStringLiteral("_old_readme.txt"), QStringLiteral("accessible"),
                          QStringLiteral("imageformats"), QStringLiteral("lib"),
                          QStringLiteral("lib/_old_update"), QStringLiteral("update")}));
}

void TestUpdateEngine::removeOldFilesKeepsCopiesToPutBack_data()
{
    QTest::addColumn<bool>("committed");
    QTest::newRow("installation to undo") << false;
    QTest::newRow("installation complete") << true;
}

// The displaced copy of a special file goes at the next start, unless an
// unfinished installation will still move it back to its name.
void TestUpdateEngine::removeOldFilesKeepsCopiesToPutBack()
{
    QFETCH(bool, committed);
    EngineFixture fixture;
    const QString root = fixture.root() + QLatin1Char('/');
    treebuilder::writeFile(root, "libQtCore.so.4", "the only copy");
    treebuilder::writeFile(root, "imageformats/_old_libqgif.so", "old");
    const QString session = fixture.makeSessionDir();
    {
        InstallJournal journal;
        QVERIFY(journal.create(fixture.root()));
        QVERIFY(journal.announce(RollbackData(RollbackData::Rename, root + "libQtCore.so.4",
                                              root + "_old_libQtCore.so.4")) >= 0);
        QVERIFY(Configuration::installationFiles().rename(root + "libQtCore.so.4",
                                                          root + "_old_libQtCore.so.4"));
        if (committed)
            QVERIFY(journal.commit({}));
    }
    UpdateIniData::modify(EngineFixture::Version, session, fixture.configuration.updateType);

    UpdateEngine::removeOldFilesOfInstallation();
    QCOMPARE(exists(root + "_old_libQtCore.so.4"), !committed);
    QVERIFY(!exists(root + "imageformats/_old_libqgif.so"));
}
