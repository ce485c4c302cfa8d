#include "TestMirrorFaults.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "TreeBuilder.h"
#include "UpdateRig.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using e2echecks::requestedPaths;

namespace {

const QStringList ProductIniPaths{QStringLiteral("/2/client_macosx.ini"),
                                  QStringLiteral("/2/client_macosx.ini.sig")};

// A loopback port that refuses every connection: bound, so that nobody
// else takes it while the test runs, but not listening.
class RefusingPort
{
public:
    RefusingPort()
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    const int fd;
    quint16 port = 0;
};

} // namespace

void TestMirrorFaults::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

// One mirror damages every file, one answers 404, one refuses connections,
// one is honest. One transfer at a time, so that every fault is seen alone:
// the 404 mirror goes at its first answer, the damaging one at its first
// file's check (while that file is checked, the next one may be fetched
// from it too), the refusing one at its sixth failure (5 retries), and the
// update completes from the honest one.
void TestMirrorFaults::faultyMirrorsAreStruckOff()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::demo(1);
    const ReleaseContent v2 = ReleaseContent::demo(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.writeSettings("[update]\nstreams=1\n"));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    const UpdateRig::Mirror honest(QStringLiteral("honest"));
    const UpdateRig::Mirror damaging(QStringLiteral("damaging"), UpdateRig::CorruptingMirror);
    const UpdateRig::Mirror missing(QStringLiteral("missing"), UpdateRig::MissingMirror);
    RIG_VERIFY(rig, rig.startMirrors({damaging, missing, honest}));
    // Added to the list by hand: nginx cannot serve a refusing port.
    const RefusingPort refusing;
    QVERIFY(refusing.port != 0);
    const QString mirrorList = rig.installRoot() + QStringLiteral("/mirrors.ini");
    {
        QSettings settings(mirrorList, QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("mirrors"));
        settings.setArrayIndex(3);
        settings.setValue(QStringLiteral("mirror"), QStringLiteral("refusing"));
        settings.endArray();
        settings.setValue(QStringLiteral("refusing/url"), refusing.url());
    }

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const ReleaseContent::File oldSpecial = v1.file("client", "libQtCore.so.4");
    const TreeSnapshot expected = UpdateRig::expectedClient(v2).withFile(
        "Resources/_old_libQtCore.so.4", oldSpecial.bytes, oldSpecial.mode);
    const TreeSnapshot updated = rig.clientSnapshot();
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));

    const QStringList messages = run->messages();
    const QStringList notFound = requestedPaths(rig.accessLog(missing.name));
    QCOMPARE(notFound.size(), 1);
    QCOMPARE(messages.filter(QRegularExpression(" returned 404$")),
             QStringList{rig.mirrorUrl(missing.name) + notFound.first() + " returned 404"});

    QStringList damaged = requestedPaths(rig.accessLog(damaging.name));
    for (const QString& path : ProductIniPaths)
        damaged.removeAll(path);
    QVERIFY2(damaged.size() == 1 || damaged.size() == 2, qPrintable(damaged.join(' ')));
    QStringList failedChecks;
    for (const QString& path : std::as_const(damaged))
        failedChecks << "md5 sum for " + path.section('/', 3) +
                            " failed, invalidating mirror and retrying";
    // In the order the checks ended, which need not be the requests'.
    QStringList reported = messages.filter("invalidating mirror");
    reported.sort();
    failedChecks.sort();
    QCOMPARE(reported, failedChecks);

    QCOMPARE(messages.count("Mirror refusing failed too many times, removing"), 1);
    QCOMPARE(messages.filter("There are no (more) known working mirrors"), QStringList());
    // Each refusal names the file and the mirror.
    const QStringList refusals = messages.filter(QStringLiteral("Connection refused"));
    QVERIFY(!refusals.isEmpty());
    const QRegularExpression named(QStringLiteral("^file .+ failed on mirror refusing: "));
    for (const QString& refusal : refusals)
        QVERIFY2(named.match(refusal).hasMatch(), qPrintable(refusal));
}

// A product ini that does not match its signature costs the mirror that
// sent it (and its signature) one failure: both mirrors serve such a tree,
// each is dropped after its 5 retries (6 failures), and the run ends for
// want of mirrors after 12 fetches, not 1001: no file of the release is
// requested, the installation is untouched, exit code 3.
void TestMirrorFaults::unverifiedProductIniChangesNothing()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, ReleaseContent::small(2), v1));
    const QString ini = rig.publishedRoot() + QStringLiteral("/2/client_macosx.ini");
    treebuilder::writeFile(rig.publishedRoot(), "2/client_macosx.ini",
                           treebuilder::readFile(ini) + "[client]\nextra.txt=0::0\n", 0644);
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("first")}, {QStringLiteral("second")}}));
    const TreeSnapshot before = rig.clientSnapshot();

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 3, qPrintable(run->describe()));
    QCOMPARE(run->result(), QStringLiteral("failed"));
    const QStringList messages = run->messages();
    QCOMPARE(messages.count("Could not verify the product ini file. Retrying"), 12);
    QCOMPARE(messages.count("Mirror first sent a product ini that does not verify"), 6);
    QCOMPARE(messages.count("Mirror second sent a product ini that does not verify"), 6);
    QCOMPARE(messages.count("Mirror first failed too many times, removing"), 1);
    QCOMPARE(messages.count("Mirror second failed too many times, removing"), 1);
    QCOMPARE(messages.last(), QStringLiteral("Update failed"));
    // The end is an error event, and its reason is on standard error.
    const QString reason = QStringLiteral("There are no (more) known working mirrors available");
    const QJsonObject result = run->jsonLines().last();
    QCOMPARE(result.value("code").toString(), QStringLiteral("no-mirror"));
    QCOMPARE(result.value("stage").toString(), QStringLiteral("manifest"));
    QCOMPARE(run->errors(), QStringList{reason});
    QCOMPARE(QString::fromUtf8(run->standardError()),
             QStringLiteral("Error: Update failed: ") + reason + '\n');

    const QStringList requests =
        requestedPaths(rig.accessLog("first")) + requestedPaths(rig.accessLog("second"));
    QCOMPARE(requests.count(ProductIniPaths[0]), 12);
    QCOMPARE(requests.count(ProductIniPaths[1]), 12);
    QCOMPARE(requests.size(), 24);
    const TreeSnapshot after = rig.clientSnapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

// One mirror sends a product ini that does not verify, the other the true
// one: the run completes, and only the bad one is charged.
void TestMirrorFaults::goodMirrorAmongBadOnesCompletes()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    const ReleaseContent v2 = ReleaseContent::small(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    const QString badTree = rig.basePath() + QStringLiteral("/bad-tree");
    QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                               {QStringLiteral("-a"), rig.publishedRoot(), badTree}),
             0);
    const QString ini = badTree + QStringLiteral("/2/client_macosx.ini");
    treebuilder::writeFile(badTree, "2/client_macosx.ini",
                           treebuilder::readFile(ini) + "[client]\nextra.txt=0::0\n", 0644);
    UpdateRig::Mirror bad(QStringLiteral("bad"));
    bad.root = badTree;
    RIG_VERIFY(rig, rig.startMirrors({bad, {QStringLiteral("good")}}));

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
    QCOMPARE(run->messages().filter("sent a product ini that does not verify").filter("good"),
             QStringList());
}

void TestMirrorFaults::noWorkingMirrorSaysWhy_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("log lines") << QStringList();
    QTest::newRow("quiet") << QStringList{QStringLiteral("--quiet")};
    QTest::newRow("json") << QStringList{QStringLiteral("--json")};
}

// Every mirror answers 404: the run fails with exit code 3, and in every
// mode standard error says why; the JSON lines end with an error event and
// a result that name it.
void TestMirrorFaults::noWorkingMirrorSaysWhy()
{
    QFETCH(QStringList, options);
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, ReleaseContent::small(2), v1));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("gone"), UpdateRig::MissingMirror}}));
    // The same server once more, listed with credentials: never shown.
    QString withCredentials = rig.mirrorUrl(QStringLiteral("gone"));
    withCredentials.replace(QStringLiteral("://"), QStringLiteral("://user:secret@"));
    RIG_VERIFY(rig, rig.addListedMirror(QStringLiteral("private"), withCredentials));

    const auto run = rig.run(options + QStringList{UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 3, qPrintable(run->describe()));
    const QString reason = QStringLiteral("There are no (more) known working mirrors available");
    // The support log has the run, from its start to its outcome.
    const QString log = QString::fromUtf8(treebuilder::readFile(rig.supportLogPath()));
    QVERIFY2(log.contains(QStringLiteral("=== update-cli 3.0 started: ") +
                          (options + QStringList{UpdateRig::UpdateType, "2"}).join(' ')),
             qPrintable(log));
    QVERIFY2(log.endsWith(QStringLiteral(" === outcome: failed (exit code 3, version 2): ") +
                          reason + '\n'),
             qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("secret")));
    QVERIFY(!run->standardOutput().contains("secret"));
    QCOMPARE(QString::fromUtf8(run->standardError()),
             QStringLiteral("Error: Update failed: ") + reason + '\n');
    if (options.contains(QStringLiteral("--quiet")))
        QCOMPARE(run->standardOutput(), QByteArray());
    if (!options.contains(QStringLiteral("--json")))
        return;
    QCOMPARE(run->errors(), QStringList{reason});
    const QJsonObject result = run->jsonLines().last();
    QCOMPARE(result.value("result").toString(), QStringLiteral("failed"));
    QCOMPARE(result.value("code").toString(), QStringLiteral("no-mirror"));
    QCOMPARE(result.value("reason").toString(), reason);
    QCOMPARE(result.value("stage").toString(), QStringLiteral("manifest"));
}
