#include "TestUpdateRuns.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "TreeBuilder.h"
#include "UpdateRig.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <csignal>

using e2echecks::notInOrder;

namespace {

const QString Client = QStringLiteral("client");
const QString SpecialFile = QStringLiteral("libQtCore.so.4");

// Version 2 with a dozen new files of 48 KB each: behind a mirror limited
// to 64 KB/s per transfer, with its three slots, the downloads take about
// three seconds.
ReleaseContent slowRelease()
{
    ReleaseContent release = ReleaseContent::small(2);
    for (int i = 0; i < 12; ++i)
        release.add(Client, QStringLiteral("tracks/track %1.bin").arg(i),
                    treebuilder::varied(48 * 1024, 700 + i));
    return release;
}

// Gives the product ini's last packed entry a wrong digest for its unpacked
// file and signs the ini again: the entry downloads and verifies, and fails
// only once it has been unpacked into the installation. Returns the
// entry's name.
QString breakLastUnpackedDigest(const QString& iniPath)
{
    QString entry;
    QString unpackedMd5;
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.beginGroup(Client);
        for (const QString& key : ini.allKeys()) {
            const QStringList fields = ini.value(key).toString().split(QStringLiteral("::"));
            if (fields.size() == 5) {
                entry = key;
                unpackedMd5 = fields[2];
            }
        }
    }
    QByteArray text = treebuilder::readFile(iniPath);
    const QByteArray field = "::" + unpackedMd5.toLatin1() + "::";
    if (entry.isEmpty() || text.count(field) != 1)
        return QString();
    text.replace(field, "::" + treebuilder::md5Hex("something else").toLatin1() + "::");
    treebuilder::writeFile(QFileInfo(iniPath).path(), QFileInfo(iniPath).fileName(), text, 0644);
    return DevKey::signFile(iniPath) ? entry : QString();
}

// The remote paths of the files whose transfer the log reports as complete.
QStringList completedFiles(const QStringList& messages)
{
    static const QRegularExpression finished(QStringLiteral("^Downloading (.+/.+) finished$"));
    QStringList paths;
    for (const QString& message : messages) {
        const QRegularExpressionMatch match = finished.match(message);
        if (match.hasMatch())
            paths << match.captured(1);
    }
    return paths;
}

} // namespace

void TestUpdateRuns::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

// The demo's update, checked in full: afterwards the client is version 2 to
// the byte and the mode, the replaced special file waits under its "_old_"
// name, nothing of the session is left, and the log tells the run's stages
// in order. The next start removes the displaced file and finds nothing to
// do.
void TestUpdateRuns::versionOneToTwo()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::demo(1);
    const ReleaseContent v2 = ReleaseContent::demo(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("first")}, {QStringLiteral("second")}}));
    RIG_VERIFY(rig, rig.writeArgumentFile("client_macosx\n2\n"));

    const auto run = rig.run({QStringLiteral("--json")});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    QCOMPARE(run->result(), QStringLiteral("updated"));

    const ReleaseContent::File oldSpecial = v1.file(Client, SpecialFile);
    TreeSnapshot expected = UpdateRig::expectedClient(v2);
    expected.withFile(QStringLiteral("Resources/_old_") + SpecialFile, oldSpecial.bytes,
                      oldSpecial.mode);
    const TreeSnapshot updated = rig.clientSnapshot();
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
    QCOMPARE(rig.sessionDirs(), QStringList());
    QVERIFY(!rig.hasSessionRecord());
    QVERIFY(!QFile::exists(rig.argumentFile()));
    const QString order = notInOrder(
        run->messages(),
        {"Starting update process", "Download / check product ini", "Downloading client_macosx.ini",
         "Downloading client_macosx.ini finished", "Downloading client_macosx.ini.sig",
         "Downloading client_macosx.ini.sig finished", "Compiling download and replace list",
         "Downloading files", "Starting file updates", "add/replace " + SpecialFile,
         "Starting file deletes", "Remove temporary files...", "Temporary files removed.",
         "Update successfully finished"});
    QVERIFY2(order.isEmpty(), qPrintable(order));

    const auto again = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(again->exitCode() == 0, qPrintable(again->describe()));
    QVERIFY2(again->messages().contains("No downloads needed"), qPrintable(again->describe()));
    // Nothing left to do: a result of its own, and a summary that says so.
    QCOMPARE(again->result(), QStringLiteral("up-to-date"));
    QCOMPARE(again->messages().last(), QStringLiteral("The installation is already up to date"));
    const TreeSnapshot restarted = rig.clientSnapshot();
    const TreeSnapshot v2Only = UpdateRig::expectedClient(v2);
    QVERIFY2(restarted == v2Only, qPrintable(restarted.diff(v2Only)));
}

// SIGINT while files are being fetched: the run stops with exit code 3 and
// keeps its session, the argument file and the installation as they were.
// The next start resumes the session and fetches only what the first run
// had not completed: every request in nginx's log is for a file that no
// earlier request had delivered whole.
void TestUpdateRuns::cancelledRunResumes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestUpdateRuns::cancelledRunResumes()
{
    QFETCH(int, signalNumber);
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    const ReleaseContent v2 = slowRelease();
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    UpdateRig::Mirror slow(QStringLiteral("slow"));
    slow.limitRate = "64k";
    RIG_VERIFY(rig, rig.startMirrors({slow}));
    RIG_VERIFY(rig, rig.writeArgumentFile("client_macosx\n2\n"));

    const auto first = rig.run(
        {QStringLiteral("--json")}, [signalNumber](UpdaterRun& run, const QByteArray& line) {
            const QString text = QJsonDocument::fromJson(line).object().value("text").toString();
            // Twice in a row, as an impatient user does: the second one
            // must not disturb the cancel under way.
            if (!completedFiles({text}).isEmpty()) {
                run.interrupt(signalNumber);
                run.interrupt(signalNumber);
            }
        });
    QVERIFY2(first->exitCode() == 3, qPrintable(first->describe()));
    QCOMPARE(first->result(), QStringLiteral("cancelled"));
    QVERIFY(first->messages().contains("User aborted update"));
    QCOMPARE(first->messages().last(), QStringLiteral("Update cancelled"));
    QCOMPARE(rig.sessionDirs().size(), 1);
    QVERIFY(rig.hasSessionRecord());
    QVERIFY(QFile::exists(rig.argumentFile()));
    const TreeSnapshot untouched = rig.clientSnapshot();
    const TreeSnapshot v1Tree = UpdateRig::expectedClient(v1);
    QVERIFY2(untouched == v1Tree, qPrintable(untouched.diff(v1Tree)));
    const QStringList completed = completedFiles(first->messages());
    const QStringList firstRequests = e2echecks::requestedPaths(rig.accessLog(slow.name));

    const auto second = rig.run({QStringLiteral("--json")});
    QVERIFY2(second->exitCode() == 0, qPrintable(second->describe()));
    QVERIFY(second->messages().contains("Previous update session for v. 2 found"));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot v2Tree = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == v2Tree, qPrintable(updated.diff(v2Tree)));

    const QStringList requests = e2echecks::requestedPaths(rig.accessLog(slow.name));
    const QStringList secondRequests = requests.mid(firstRequests.size());
    QVERIFY2(!secondRequests.isEmpty(), "the cancel came after the last download");
    for (const QString& path : completed)
        QVERIFY2(!secondRequests.contains("/2/" + path), qPrintable(path + " fetched again"));
    QCOMPARE(requests.count("/2/client_macosx.ini"), 1);
    // The resumed run fetches the small signature again, to notice a
    // version published anew since.
    QCOMPARE(requests.count("/2/client_macosx.ini.sig"), 2);
}

// A packed file whose unpacked content does not match the product ini fails
// after other files have been installed: everything is undone, to the byte,
// and the session stays for a later run.
void TestUpdateRuns::failedFileRollsBackEverything()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::demo(1);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, ReleaseContent::demo(2), v1));
    const QString broken = breakLastUnpackedDigest(rig.publishedRoot() + "/2/client_macosx.ini");
    QVERIFY(!broken.isEmpty());
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("first")}, {QStringLiteral("second")}}));
    const TreeSnapshot before = rig.clientSnapshot();

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 3, qPrintable(run->describe()));
    QCOMPARE(run->result(), QStringLiteral("failed"));
    const QString order =
        notInOrder(run->messages(),
                   {"Starting file updates", "add/replace " + broken, "rolling back file updates"});
    QVERIFY2(order.isEmpty(), qPrintable(order));
    QVERIFY(!run->messages().contains("Starting file deletes"));
    // Nobody cancelled this run.
    QCOMPARE(run->messages().last(), QStringLiteral("Update failed"));
    const QJsonObject result = run->jsonLines().last();
    QCOMPARE(result.value("code").toString(), QStringLiteral("install"));
    QCOMPARE(result.value("stage").toString(), QStringLiteral("install"));
    // The reason names the unpacked file that failed its check.
    QVERIFY2(result.value("reason").toString().endsWith(broken.section('/', -1).chopped(3)),
             qPrintable(result.value("reason").toString() + " / " + broken));
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(rig.sessionDirs().size(), 1);
    QVERIFY(rig.hasSessionRecord());
}

void TestUpdateRuns::unusualFileNames_data()
{
    QTest::addColumn<QString>("name");

    // clang-format off
    QTest::newRow("non-ASCII")         << QString::fromUtf8(u8"docs/\u00dcberblick f\u00fcr Anf\u00e4nger.txt");
    QTest::newRow("punctuation")       << QStringLiteral("docs/a+b=c;d,e&f@g$h!i'j(k)l[m]n~o.txt");
    QTest::newRow("lone percent sign") << QStringLiteral("docs/100%zz.txt");
    QTest::newRow("hash sign")         << QStringLiteral("docs/Track #1.txt");
    QTest::newRow("question mark")     << QStringLiteral("docs/Why?.txt");
    QTest::newRow("percent escape")    << QStringLiteral("docs/50%25 off.txt");
    // clang-format on
}

// A release may name its files with any character its product ini can
// hold; the file must be fetched by exactly that name.
void TestUpdateRuns::unusualFileNames()
{
    QFETCH(QString, name);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    ReleaseContent v2 = ReleaseContent::small(2);
    v2.add(Client, name, "named\n");
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
}

// A check fetches and verifies the product ini and plans, and changes
// nothing: not the installation, not its settings (no session record), no
// session; exit code 4 while an update is available, 0 once it is done.
void TestUpdateRuns::checkChangesNothing()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::demo(1);
    const ReleaseContent v2 = ReleaseContent::demo(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));
    // The lock file stays after any run, a check's too: not part of it.
    const QStringList lock{QStringLiteral(".update.lock")};
    const TreeSnapshot before = TreeSnapshot::take(rig.installRoot(), lock);
    const QStringList tempBefore =
        QDir(rig.updaterTempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const auto check =
        rig.run({QStringLiteral("--json"), QStringLiteral("--check"), UpdateRig::UpdateType, "2"});
    QVERIFY2(check->exitCode() == 4, qPrintable(check->describe()));
    QCOMPARE(check->result(), QStringLiteral("update-available"));
    QJsonObject report;
    for (const QJsonObject& line : check->jsonLines())
        if (line.value("type").toString() == QLatin1String("check"))
            report = line;
    QCOMPARE(report.value("upToDate").toBool(true), false);
    QVERIFY(report.value("filesToDownload").toInt() > 0);
    QVERIFY(report.value("bytesToDownload").toDouble() > 0);
    QVERIFY(report.value("filesToInstall").toInt() >= report.value("filesToDownload").toInt());
    QVERIFY2(report.value("text").toString().startsWith("An update to version 2 is available: "),
             qPrintable(report.value("text").toString()));
    const TreeSnapshot after = TreeSnapshot::take(rig.installRoot(), lock);
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(QDir(rig.updaterTempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             tempBefore);
    QVERIFY(!rig.hasSessionRecord());
    const QStringList requested = e2echecks::requestedPaths(rig.accessLog("only"));
    QCOMPARE(requested, (QStringList{"/2/client_macosx.ini", "/2/client_macosx.ini.sig"}));

    const auto update = rig.run({QStringLiteral("--quiet"), UpdateRig::UpdateType, "2"});
    QVERIFY2(update->exitCode() == 0, qPrintable(update->describe()));
    const auto again = rig.run({QStringLiteral("--check"), UpdateRig::UpdateType, "2"});
    QVERIFY2(again->exitCode() == 0, qPrintable(again->describe()));
    QVERIFY2(again->standardOutput().endsWith("The installation is up to date (version 2)\n"),
             qPrintable(again->describe()));
}

// --launch starts the updated client, detached, with the null device for
// its standard channels: update-cli's own output stays its own, and it
// ends without waiting for the client.
void TestUpdateRuns::launchStartsTheUpdatedClient()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    ReleaseContent v2 = ReleaseContent::small(2);
    const QString marker = rig.basePath() + QStringLiteral("/launched");
    // The new client says where its output goes, then stays a while.
    v2.add(ReleaseContent::BinSection, QStringLiteral("MacOS/vedizidav_ura"),
           "#!/bin/sh\necho started\nout=$(readlink /proc/$$/fd/1)\necho \"$out\" > '" +
               QFile::encodeName(marker) + ".tmp'\nmv '" + QFile::encodeName(marker) + ".tmp' '" +
               QFile::encodeName(marker) + "'\nsleep 30\n");
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));

    QElapsedTimer clock;
    clock.start();
    const auto run =
        rig.run({QStringLiteral("--json"), QStringLiteral("--launch"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    QCOMPARE(run->result(), QStringLiteral("updated"));
    QVERIFY2(clock.elapsed() < 25000, "update-cli waited for the client");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
    QCOMPARE(treebuilder::readFile(marker).trimmed(), QByteArray("/dev/null"));
    QVERIFY(!run->standardOutput().contains("started"));
}
