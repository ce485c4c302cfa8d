#include "TestIniDownload.h"
#include "TreeBuilder.h"

#include "DevKey.h"
#include "FaultyHttpServer.h"
#include "MirrorListFixture.h"
#include "SignalRecorder.h"
#include "app/Configuration.h"
#include "download/DownloadTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"

#include <QNetworkAccessManager>
#include <QtTest>

namespace {

constexpr int Version = 12;
// Signatures are made over exactly these bytes, so served or planted content must match them to
// the last newline for a check to pass.
const QByteArray ProductIni = "[client]\nreadme.txt=d41d8cd98f00b204e9800998ecf8427e::0\n";

struct IniSession
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    QTemporaryDir sessionDir;
    Configuration configuration;
    std::unique_ptr<MirrorListFixture> list;
    // Made up of the mirror's own path /m, the version 12 and the update type set below plus
    // ".ini"; changing one of these means changing the paths and the expected requests too.
    const QString iniPath = "/m/12/client_macosx.ini";
    const QString sigPath = "/m/12/client_macosx.ini.sig";

    // `retries`: the failures the mirror may have before it is dropped.
    explicit IniSession(int retries = 5)
    {
        configuration.tempDir = sessionDir.path();
        configuration.updateType = "client_macosx";
        configuration.clientVersion = Version;
        list = std::make_unique<MirrorListFixture>(
            QList<MirrorListFixture::Entry>{{"m", server.baseUrl() + "/m", retries}}, Version);
    }
    void publish(const QByteArray& ini, const QByteArray& sig)
    {
        server.serve(iniPath, ini);
        server.serve(sigPath, sig);
    }
    QString local(const QString& name) const { return sessionDir.filePath(name); }
};

} // namespace

void TestIniDownload::subTasksFollowWhatTheSessionHolds_data()
{
    QTest::addColumn<bool>("iniPresent");
    QTest::addColumn<bool>("sigPresent");
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<QStringList>("requests");
    // clang-format off
    QTest::newRow("fresh session") << false << false << QList<double>{0.3333, 0.3333, 0.3334} << QStringList{"/m/12/client_macosx.ini", "/m/12/client_macosx.ini.sig"};
    // The signature is fetched again: a version replaced since is noticed.
    QTest::newRow("both fetched before") << true << true << QList<double>{0.3333, 0.6667} << QStringList{"/m/12/client_macosx.ini.sig"};
    QTest::newRow("only the ini fetched before") << true << false << QList<double>{0.3333, 0.6667} << QStringList{"/m/12/client_macosx.ini.sig"};
    // clang-format on
}

void TestIniDownload::subTasksFollowWhatTheSessionHolds()
{
    QFETCH(bool, iniPresent);
    QFETCH(bool, sigPresent);
    QFETCH(QList<double>, weights);
    QFETCH(QStringList, requests);
    // The run can finish only if the check accepts a DevKey signature, so the test is skipped
    // where that key is not trusted.
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    IniSession s;
    const QByteArray signature = DevKey::sign(ProductIni);
    s.publish(ProductIni, signature);
    if (iniPresent)
        QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini"), ProductIni));
    if (sigPresent)
        QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini.sig"), signature));

    // The last argument is the share of this task in its parent, which is why the finished task
    // reports a progress of 0.1 and not 1.
    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 0.1);
    SignalRecorder rec;
    rec.watch(&task, "i");
    task.execute();
    QList<double> actual;
    for (TaskSpecification* sub : task.getSubTasks())
        actual << sub->getParentProgressRange();
    // Comparing the sizes first keeps the index below within both lists. The values are compared
    // loosely because a remainder such as 1 - 0.6666 need not equal the literal 0.3334 bit for
    // bit.
    QCOMPARE(actual.size(), weights.size());
    for (int i = 0; i < weights.size(); ++i)
        QVERIFY2(qFuzzyCompare(actual[i], weights[i]), qPrintable(QString::number(actual[i])));

    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(rec.events.first(), QString("i:message Download / check product ini"));
    QCOMPARE(s.server.requests, requests); // one after the other, ini first
    QCOMPARE(task.getFailedChecks(), 0);
    QVERIFY(qFuzzyCompare(task.getProgress(), 0.1));
}

void TestIniDownload::failedCheckFetchesBothAgain()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    IniSession s;
    // The session holds a tampered ini from an earlier run; the mirror has
    // the real one.
    const QByteArray signature = DevKey::sign(ProductIni);
    QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini"), ProductIni + "[extra]\n"));
    QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini.sig"), signature));
    s.publish(ProductIni, signature);

    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QCOMPARE(task.getSubTasks().size(), 2);
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts << m[0].toString();
    QCOMPARE(texts.count("Could not verify the product ini file. Retrying"), 1);
    // The signature again first (the same as the session's), then both.
    QCOMPARE(s.server.requests,
             QStringList({"/m/12/client_macosx.ini.sig", "/m/12/client_macosx.ini",
                          "/m/12/client_macosx.ini.sig"}));
    QFile local(s.local("client_macosx.ini"));
    QVERIFY(local.open(QIODevice::ReadOnly));
    QCOMPARE(local.readAll(), ProductIni);
    QCOMPARE(task.getFailedChecks(), 1);
    QVERIFY(s.list->has("m")); // a bad signature costs the mirror nothing
}

// A mirror allowed more failures than there are checks meets the outer
// bound: 1001 checks, then the stage gives up.
// The version was published again (--replace) after the session fetched
// its product ini: the signature fetched again differs from the session's,
// and the product ini starts afresh, without a failed check.
void TestIniDownload::replacedVersionStartsAfresh()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    IniSession s;
    const QByteArray oldIni = ProductIni + "[client]\nold.txt=0::0\n";
    QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini"), oldIni));
    QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini.sig"), DevKey::sign(oldIni)));
    s.publish(ProductIni, DevKey::sign(ProductIni));

    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts << m[0].toString();
    QCOMPARE(texts.filter("was replaced on the mirrors since this session began"),
             QStringList{"The product ini of version 12 was replaced on the mirrors since this "
                         "session began; fetching it again"});
    QCOMPARE(texts.filter("Could not verify"), QStringList());
    QCOMPARE(task.getFailedChecks(), 0);
    QCOMPARE(treebuilder::readFile(s.local("client_macosx.ini")), ProductIni);
    QVERIFY(s.list->has("m"));
}

void TestIniDownload::givesUpAfterTooManyFailedChecks()
{
    IniSession s(5000);
    QByteArray wrong = DevKey::sign(ProductIni);
    wrong[5] = char(wrong[5] ^ 1);
    s.publish(ProductIni, wrong);
    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    SignalRecorder rec;
    rec.watch(&task, "i");
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    // A plain event loop: QTRY's polling sleeps between passes, which over a
    // thousand rounds of downloads would dominate the run.
    QVERIFY(canceled.wait(120000));
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(task.getFailedChecks(), 1001);
    QCOMPARE(rec.events.count("i:message Could not verify the product ini file. Retrying"), 1000);
    QCOMPARE(rec.events.count("i:message Could not verify the product ini file. Aborting"), 1);
    // The check that failed last must not conclude the stage a second time.
    QCoreApplication::processEvents();
    QCOMPARE(rec.events.count("i:canceled"), 1);
    QCOMPARE(rec.events.count("i:finished"), 0);
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(s.server.hits(s.iniPath), 1001);
}

// Each ini that does not verify costs the mirror that sent it (and its
// signature) one failure: after its retries it is dropped, and with no
// mirror left the stage ends for want of mirrors, long before the bound.
void TestIniDownload::unverifiedIniCostsItsMirror()
{
    IniSession s(2);
    QByteArray wrong = DevKey::sign(ProductIni);
    wrong[5] = char(wrong[5] ^ 1);
    s.publish(ProductIni, wrong);
    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    SignalRecorder rec;
    rec.watch(&task, "i");
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QVERIFY(canceled.wait(60000));
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(task.failureCode(), QStringLiteral("no-mirror"));
    QCOMPARE(task.getFailedChecks(), 3);
    QCOMPARE(rec.events.count("i:message Mirror m sent a product ini that does not verify"), 3);
    QVERIFY(!s.list->has("m"));
    QCOMPARE(s.server.hits(s.iniPath), 3);
    QCOMPARE(s.server.hits(s.sigPath), 3);
}

// The planted signature cannot match, so without the cancel this check would fail and start a
// retry. The mirror serves a good pair, so such a retry would show up as requests.
void TestIniDownload::userCancelDuringAFailingCheckStops()
{
    IniSession s;
    QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini"), ProductIni));
    QVERIFY(treebuilder::writeFileAt(s.local("client_macosx.ini.sig"), QByteArray(128, 'x')));
    s.publish(ProductIni, DevKey::sign(ProductIni));
    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QCoreApplication::processEvents(); // the check starts on the pool
    task.userCanceled();
    QTRY_COMPARE(canceled.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::UserCanceled);
    // Keeps the event loop running for a moment, so that a check result arriving late has the
    // chance to start a download before the requests are counted.
    QTest::qWait(50);
    QCOMPARE(s.server.requests.size(), 0);
}

// The list has a single mirror, so its 404 leaves no other source for the ini. The stage ends in
// ErrorCanceled after one request, without a second try and without asking for the signature.
void TestIniDownload::missingMirrorsEndTheStage()
{
    IniSession s;
    s.server.respond(s.iniPath, 404);
    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QTRY_COMPARE(canceled.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    // The check never ran: only the ini was asked for.
    QCOMPARE(s.server.requests, QStringList({"/m/12/client_macosx.ini"}));
}

void TestIniDownload::oversizedAnnouncementFailsAtOnce_data()
{
    QTest::addColumn<QString>("file");
    // QFETCH needs the exact column type, hence the qint64 casts in the rows. The bounds are
    // 16777216 and 65536 bytes.
    QTest::addColumn<qint64>("bound");
    QTest::newRow("product ini") << "client_macosx.ini" << qint64(16 * 1024 * 1024);
    QTest::newRow("signature") << "client_macosx.ini.sig" << qint64(64 * 1024);
}

// Neither file has a planned size, but each has a sane bound: a mirror that
// announces more is charged at once and the file is fetched again.
void TestIniDownload::oversizedAnnouncementFailsAtOnce()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QFETCH(QString, file);
    QFETCH(qint64, bound);
    IniSession s;
    s.publish(ProductIni, DevKey::sign(ProductIni));
    const QString path = "/m/12/" + file;
    auto huge = FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders);
    huge.announcedLength = bound + 1;
    FaultyHttpServer::Route good;
    good.body = file.endsWith(".sig") ? DevKey::sign(ProductIni) : ProductIni;
    s.server.setRoutes(path, {huge, good});
    IniDownloadTaskSpecification task(&s.manager, &s.list->mirrors, &s.configuration, nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(s.server.hits(path), 2);
    QCOMPARE(s.list->errorCount("m"), 1);
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts << m[0].toString();
    const QString failure = QString("%1%2 announced %3 bytes, more than the %4 bytes expected")
                                .arg(s.server.baseUrl(), path)
                                .arg(bound + 1)
                                .arg(bound);
    QVERIFY2(texts.contains(failure), qPrintable(texts.join('\n')));
}
