#include "TestUpdateRuns.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "UpdateRig.h"

#include <QtTest>

using e2echecks::notInOrder;

namespace {

const QString Client = QStringLiteral("client");
const QString SpecialFile = QStringLiteral("libQtCore.so.4");

} // namespace

void TestUpdateRuns::initTestCase()
{
    if (!DevKey::isTrusted())
        QSKIP("the build trusts a release key; these runs sign with the development key");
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
    const TreeSnapshot restarted = rig.clientSnapshot();
    const TreeSnapshot v2Only = UpdateRig::expectedClient(v2);
    QVERIFY2(restarted == v2Only, qPrintable(restarted.diff(v2Only)));
}
