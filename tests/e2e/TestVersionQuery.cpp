#include "TestVersionQuery.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "UpdateRig.h"

#include "app/Configuration.h"

#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

constexpr int Stable = 2;
constexpr int Beta = 3;
constexpr int Alpha = 5;
const QByteArray AlphaAddress = "ALPHA_URL";

} // namespace

void TestVersionQuery::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

void TestVersionQuery::versionOfTheChannel_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("asksServer");

    // clang-format off
    QTest::newRow("stable")         << QByteArray() << Stable << true;
    QTest::newRow("beta")           << QByteArray("[Channel]\nbeta=true\n") << Beta << true;
    QTest::newRow("alpha")          << QByteArray("[Channel]\nalpha=" + AlphaAddress + "\nbeta=true\n") << Alpha << true;
    QTest::newRow("alpha revision") << QByteArray("[Channel]\nalpha=" + AlphaAddress + "\nalphaRevno=4\n") << 4 << false;
    // clang-format on
}

// "--nouser" alone: the version is the server's answer for the configured
// channel (stable 2, beta 3, alpha 5), or the alpha revision of update.ini
// without asking. The mirrors of mirrors.ini carry versions 2 and 3 only;
// the alpha versions 4 and 5 lie only at the alpha location, which is not
// in mirrors.ini.
void TestVersionQuery::versionOfTheChannel()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, version);
    QFETCH(bool, asksServer);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    RIG_VERIFY(rig, rig.install(v1));
    const QString alphaRoot = rig.basePath() + QStringLiteral("/alpha");
    RIG_VERIFY(rig, rig.publish(Stable, ReleaseContent::small(Stable), v1));
    RIG_VERIFY(rig, rig.publish(Beta, ReleaseContent::small(Beta), v1));
    RIG_VERIFY(rig, rig.publish(4, ReleaseContent::small(4), v1, alphaRoot));
    RIG_VERIFY(rig, rig.publish(Alpha, ReleaseContent::small(Alpha), v1, alphaRoot));
    UpdateRig::Mirror alpha(QStringLiteral("alpha"));
    alpha.root = alphaRoot;
    alpha.listed = false;
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("mirror")}, alpha}));
    RIG_VERIFY(
        rig, rig.writeSettings(settings.replace(AlphaAddress, rig.mirrorUrl("alpha").toLatin1())));
    RIG_VERIFY(rig, rig.startVersionServer(Stable, Beta, Alpha));

    const auto run = rig.run({QStringLiteral("--json"), QStringLiteral("--nouser")});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const QJsonObject result = run->jsonLines().last();
    QCOMPARE(result.value("version").toInt(), version);
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(ReleaseContent::small(version));
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
    QCOMPARE(rig.versionServerLog().contains("version answered"), asksServer);
}

void TestVersionQuery::stagedRollout_data()
{
    QTest::addColumn<QByteArray>("rollout");
    QTest::addColumn<int>("version");
    // The updater asks from 127.0.0.1: a share of 0 leaves every address
    // out, one of 100 takes every address in.
    QTest::newRow("newest to nobody yet") << QByteArray("stable.previous=2\nstable.share=0\n") << 2;
    QTest::newRow("newest to everybody")
        << QByteArray("stable.previous=2\nstable.share=100\n") << Beta;
    QTest::newRow("halted") << QByteArray("stable.previous=2\nstable.share=100\nstable.halt=true\n")
                            << 2;
}

// A staged release needs nothing of the updater: a client outside the
// share, or every client of a halted channel, is updated to the previous
// version as if it were the newest.
void TestVersionQuery::stagedRollout()
{
    QFETCH(QByteArray, rollout);
    QFETCH(int, version);
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, ReleaseContent::small(2), v1));
    RIG_VERIFY(rig, rig.publish(Beta, ReleaseContent::small(Beta), v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("mirror")}}));
    // The stable channel's newest version is 3, staged.
    RIG_VERIFY(rig, rig.startVersionServer(Beta, Beta, Alpha, nullptr, rollout));

    const auto run = rig.run({QStringLiteral("--json"), QStringLiteral("--nouser")});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    QCOMPARE(run->jsonLines().last().value("version").toInt(), version);
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(ReleaseContent::small(version));
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
}

// Nobody answers on the version port: after the wait, the two-line text
// and exit code 1, with nothing touched.
void TestVersionQuery::noVersionServer()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    RIG_VERIFY(rig, rig.install(ReleaseContent::small(1)));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("mirror")}}));
    const TreeSnapshot before = rig.clientSnapshot();

    const auto run = rig.run({QStringLiteral("--nouser")});
    QVERIFY2(run->exitCode() == 1, qPrintable(run->describe()));
    QCOMPARE(QString::fromUtf8(run->standardError()),
             "Error: Failed to query latest client\nversion from update server.\n");
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(rig.sessionDirs(), QStringList());
}

// Ctrl-C while the version server keeps silent ends the wait at once: the
// run is cancelled (exit 3), not a failed query after the wait.
void TestVersionQuery::interruptDuringTheQuery()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    RIG_VERIFY(rig, rig.install(ReleaseContent::small(1)));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("mirror")}}));
    const TreeSnapshot before = rig.clientSnapshot();
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress::LocalHost, Configuration::DefaultVersionServerPort));

    const auto run = rig.makeRun({QStringLiteral("--json"), QStringLiteral("--nouser")});
    QVERIFY(run->start());
    // The request has come: the run is waiting, its signal handler set.
    QVERIFY(silent.waitForReadyRead(UpdateRig::UpdaterTimeoutMs));
    run->interrupt(SIGINT);
    QVERIFY(run->waitForEnd(UpdateRig::UpdaterTimeoutMs));
    QVERIFY2(run->exitCode() == 3, qPrintable(run->describe()));
    QCOMPARE(run->result(), QStringLiteral("cancelled"));
    QCOMPARE(run->messages(), QStringList{"Update cancelled"});
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(rig.sessionDirs(), QStringList());
}
