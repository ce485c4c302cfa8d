#include "TestExitCodes.h"

#include "E2eChecks.h"
#include "UpdateRig.h"

#include <QFile>
#include <QtTest>

void TestExitCodes::stopsBeforeTouchingAnything_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("mirrorList");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    const QStringList update{UpdateRig::UpdateType, QStringLiteral("2")};
    // clang-format off
    QTest::newRow("invalid version")       << QStringList{UpdateRig::UpdateType, "x12"} << QByteArray() << true << 1 << "Invalid version nr (x12)";
    QTest::newRow("dotted version")        << QStringList{UpdateRig::UpdateType, "3.0.1"} << QByteArray() << true << 1 << "Invalid version nr (3.0.1)";
    QTest::newRow("zero version")          << QStringList{UpdateRig::UpdateType, "0"} << QByteArray() << true << 1 << "Invalid version nr (0)";
    QTest::newRow("negative version")      << QStringList{UpdateRig::UpdateType, "-3"} << QByteArray() << true << 1 << "Invalid version nr (-3)";
    QTest::newRow("one-dash nouser")       << QStringList{"-nouser"} << QByteArray() << true << 1 << "unknown option '-nouser' (see update-cli --help)";
    QTest::newRow("unknown option")        << QStringList{"--bogus", UpdateRig::UpdateType, "2"} << QByteArray() << true << 1 << "unknown option '--bogus' (see update-cli --help)";
    QTest::newRow("unknown option last")   << QStringList{UpdateRig::UpdateType, "2", "--bogus"} << QByteArray() << true << 1 << "unknown option '--bogus' (see update-cli --help)";
    QTest::newRow("five arguments")        << QStringList{"--nouser", UpdateRig::UpdateType, "2", "extra", "more"} << QByteArray() << true << 1 << "too many arguments: 'extra more'; expected [--nouser] [update-type version] (see update-cli --help)";
    QTest::newRow("type without version")  << QStringList{"--nouser", UpdateRig::UpdateType} << QByteArray() << true << 1 << "the update type '" + UpdateRig::UpdateType + "' needs a version (see update-cli --help)";
    QTest::newRow("nouser misplaced")      << QStringList{UpdateRig::UpdateType, "2", "--nouser"} << QByteArray() << true << 1 << "--nouser must come before the update type and version (see update-cli --help)";
    QTest::newRow("unparsable proxy")      << update << QByteArray("[update]\nproxy=http://[bad\n") << true << 2 << "'http://[bad' is an invalid proxy specification";
    QTest::newRow("proxy without host")    << update << QByteArray("[update]\nproxy=proxyhost:3128\n") << true << 2 << "'proxyhost:3128' is an invalid proxy specification";
    QTest::newRow("no mirrors.ini")        << update << QByteArray() << false << 2 << "mirrors.ini is missing, cannot proceed.";
    // clang-format on
}

// A configuration error ends the run with 1, an engine error with 2, each
// with its text on standard error, before anything of the installation or
// the temporary directory is touched.
void TestExitCodes::stopsBeforeTouchingAnything()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(bool, mirrorList);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    RIG_VERIFY(rig, rig.install(ReleaseContent::small(1)));
    RIG_VERIFY(rig, rig.writeSettings(settings));
    // Every row but the last has a mirror, so its error cannot come from a missing list.
    if (mirrorList)
        RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));
    // Taken after all the preparation, so a difference can only come from the run.
    const TreeSnapshot before = rig.clientSnapshot();

    const auto run = rig.run(arguments);
    QVERIFY2(run->exitCode() == exitCode, qPrintable(run->describe()));
    // Standard error is compared as a whole: a further line would fail the test too.
    QCOMPARE(QString::fromUtf8(run->standardError()), "Error: " + error + '\n');
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(rig.sessionDirs(), QStringList());
    QVERIFY(!rig.hasSessionRecord());
}
