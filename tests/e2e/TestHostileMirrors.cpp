#include "TestHostileMirrors.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "FaultyHttpServer.h"
#include "MirrorTree.h"
#include "SmallDisk.h"
#include "TreeBuilder.h"
#include "UpdateRig.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>

using Route = FaultyHttpServer::Route;

namespace {

constexpr qint64 Page = 4096;
constexpr qint64 IniBound = 16 * 1024 * 1024;
constexpr qint64 SignatureBound = 64 * 1024;
const QString Ini = QStringLiteral("/2/client_macosx.ini");
const QString Sig = QStringLiteral("/2/client_macosx.ini.sig");

// Version 2 with `count` more small files, so that several downloads run
// on every mirror at once.
ReleaseContent manyFiles(int count = 12)
{
    ReleaseContent release = ReleaseContent::small(2);
    for (int i = 0; i < count; ++i)
        release.add(QStringLiteral("client"), QStringLiteral("extra/file %1.txt").arg(i),
                    treebuilder::varied(3000 + 100 * i, 900 + i));
    return release;
}

// The most the session may hold: every planned file, and the product ini
// and its signature at their bounds, each file in whole pages.
qint64 sessionBound(const QMap<QString, QByteArray>& files)
{
    qint64 bytes = IniBound + SignatureBound + 2 * Page;
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        if (file.key() != Ini && file.key() != Sig)
            bytes += (file.value().size() / Page + 1) * Page;
    return bytes;
}

// The messages that name `name`, but for the closing summary, which lists
// every mirror used; the summary's own line says which were struck off.
QStringList mentioning(const QStringList& messages, const QString& name)
{
    QStringList found;
    for (const QString& text : messages)
        if (text.contains(name) && !text.contains(QLatin1String("; mirrors used: ")))
            found << text;
    return found;
}

QStringList removedMirrors(const UpdaterRun& run)
{
    for (const QJsonObject& line : run.jsonLines())
        if (line.value(QLatin1String("type")).toString() == QLatin1String("summary"))
            return line.value(QLatin1String("mirrorsRemoved")).toVariant().toStringList();
    return {QStringLiteral("(no summary)")};
}

bool isFile(const QString& path)
{
    return path != Ini && path != Sig;
}

} // namespace

void TestHostileMirrors::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

namespace {

// How the hostile mirror is dealt with.
enum class Outcome {
    Charged,    // removed after its allowance of failures
    Redirected, // removed at its first answer, a 302
    Md5,        // removed at its first file, which fails its digest
    Either,     // Md5 or Charged
    Kept,       // nothing to blame it for
    // Every product ini it served failed its check, each charged to the
    // listing that served it (which may or may not reach its allowance
    // before the honest mirror is picked); only the last attempt passed.
    BadProductInis,
};

// The hostile mirror's answers, set up on it: what it serves for each path
// of the published tree, and, for some, a fallback of its own.
using Hostility =
    std::function<void(FaultyHttpServer& hostile, const QMap<QString, QByteArray>& files)>;

// Every path of `files` served as `answer` makes it.
Hostility
answering(const std::function<Route(FaultyHttpServer&, const QString&, const QByteArray&)>& answer)
{
    return [answer](FaultyHttpServer& hostile, const QMap<QString, QByteArray>& files) {
        mirrortree::serve(hostile, files, [&](const QString& path, const QByteArray& bytes) {
            return answer(hostile, path, bytes);
        });
    };
}

const QByteArray Garbage(1024 * 1024, '#');

} // namespace

Q_DECLARE_METATYPE(Hostility)
Q_DECLARE_METATYPE(Outcome)

void TestHostileMirrors::hostileBodiesAreSurvived_data()
{
    QTest::addColumn<Hostility>("hostility");
    QTest::addColumn<Outcome>("outcome");
    // Mirror entries naming it: several make it almost sure to be asked for
    // the product ini at least once.
    QTest::addColumn<int>("listings");

    const auto honestly = [](FaultyHttpServer&, const QString&, const QByteArray& bytes) {
        return Route::with(FaultyHttpServer::NoFault, bytes);
    };
    QTest::newRow("endless bodies")
        << answering([](FaultyHttpServer&, const QString&, const QByteArray&) {
               Route route = Route::with(FaultyHttpServer::EndlessBody);
               route.chunkSize = 64 * 1024;
               route.intervalMs = 0;
               return route;
           })
        << Outcome::Charged << 1;
    QTest::newRow("bodies far larger than planned, no length given")
        << answering([](FaultyHttpServer&, const QString&, const QByteArray& bytes) {
               return Route::with(FaultyHttpServer::NoLength, bytes + Garbage);
           })
        << Outcome::Charged << 1;
    QTest::newRow("far more announced than planned")
        << answering([](FaultyHttpServer&, const QString&, const QByteArray&) {
               Route route = Route::with(FaultyHttpServer::StallAfterHeaders);
               route.announcedLength = qint64(1) << 40;
               return route;
           })
        << Outcome::Charged << 1;
    QTest::newRow("bodies far larger than they announce")
        << answering([](FaultyHttpServer&, const QString&, const QByteArray& bytes) {
               Route route = Route::with(FaultyHttpServer::WrongLength, bytes + Garbage);
               route.announcedLength = bytes.size();
               return route;
           })
        << Outcome::Kept << 1;
    QTest::newRow("redirects to themselves")
        << answering([](FaultyHttpServer& hostile, const QString& path, const QByteArray& bytes) {
               Route route = Route::with(FaultyHttpServer::NoFault, bytes);
               route.status = 302;
               route.extraHeaders =
                   "Location: " + hostile.baseUrl().toLatin1() + path.toUtf8() + "\r\n";
               return route;
           })
        << Outcome::Redirected << 1;
    QTest::newRow("right size, wrong bytes") << answering([honestly](FaultyHttpServer& hostile,
                                                                     const QString& path,
                                                                     const QByteArray& bytes) {
        return isFile(path) ? Route::with(FaultyHttpServer::NoFault, treebuilder::damaged(bytes))
                            : honestly(hostile, path, bytes);
    }) << Outcome::Md5 << 1;
    // A server that answers everything with its one page: shorter than some
    // files, longer than others.
    QTest::newRow("the same file for every request")
        << Hostility([](FaultyHttpServer& hostile, const QMap<QString, QByteArray>& files) {
               const Route page =
                   Route::with(FaultyHttpServer::NoFault, "<html>Be right back</html>\n");
               hostile.setFallback(page);
               for (const QString& path : files.keys())
                   hostile.setRoute(path, page);
           })
        << Outcome::Either << 1;
    QTest::newRow("product ini not matching its signature")
        << answering([](FaultyHttpServer&, const QString& path, const QByteArray& bytes) {
               if (path == Ini)
                   return Route::with(FaultyHttpServer::NoFault,
                                      bytes + "[client]\nextra.txt=0::0\n");
               if (path == Sig)
                   return Route::with(FaultyHttpServer::NoFault, treebuilder::damaged(bytes));
               return Route::with(FaultyHttpServer::NoFault, bytes);
           })
        << Outcome::BadProductInis << 4;
}

void TestHostileMirrors::hostileBodiesAreSurvived()
{
    QFETCH(Hostility, hostility);
    QFETCH(Outcome, outcome);
    QFETCH(int, listings);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    const ReleaseContent v2 = manyFiles();
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    const QMap<QString, QByteArray> files = mirrortree::publishedFiles(rig.publishedRoot(), 2);
    SmallDisk session(sessionBound(files));
    if (!session.isValid())
        QSKIP(qPrintable(session.errorString()));
    rig.setUpdaterTempDir(session.path());

    FaultyHttpServer hostile;
    hostile.endlessLimit = 1024 * 1024 * 1024;
    hostility(hostile, files);
    const UpdateRig::Mirror honest(QStringLiteral("honest"));
    RIG_VERIFY(rig, rig.startMirrors({honest}));
    for (int i = 0; i < listings; ++i)
        RIG_VERIFY(rig, rig.addListedMirror(i == 0 ? QStringLiteral("hostile")
                                                   : QStringLiteral("hostile%1").arg(i),
                                            hostile.baseUrl()));

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));

    const QStringList messages = run->messages();
    QCOMPARE(run->errors(), QStringList());
    const QStringList blamed = mentioning(messages, QStringLiteral("honest")) +
                               mentioning(messages, rig.mirrorUrl(honest.name));
    QVERIFY2(blamed.isEmpty(), qPrintable(blamed.join('\n')));
    QVERIFY(!removedMirrors(*run).contains(QStringLiteral("honest")));
    const bool charged =
        !messages.filter(QRegularExpression("^Mirror hostile[0-9]* failed too many times"))
             .isEmpty();
    const QStringList redirected = messages.filter(QRegularExpression(" returned 302$"));
    const int md5Failures = int(messages.filter("invalidating mirror and retrying").size());
    // What it was asked for besides the patch list, which this tree lacks
    // and which costs no mirror anything.
    QStringList fileRequests = hostile.requests;
    fileRequests.removeIf(e2echecks::isPatchListPath);
    switch (outcome) {
    case Outcome::Charged:
        QVERIFY2(charged && md5Failures == 0, qPrintable(messages.join('\n')));
        break;
    case Outcome::Either:
        QVERIFY2(charged || md5Failures > 0, qPrintable(messages.join('\n')));
        break;
    case Outcome::Kept:
        QVERIFY2(!charged && md5Failures == 0 && redirected.isEmpty(),
                 qPrintable(messages.join('\n')));
        break;
    case Outcome::BadProductInis:
        QVERIFY2(md5Failures == 0 && redirected.isEmpty(), qPrintable(messages.join('\n')));
        break;
    case Outcome::Redirected:
        // Struck off at its first answer: only the requests already under
        // way then, at most one per slot, were answered, each refused.
        QVERIFY(!charged);
        QVERIFY2(!fileRequests.isEmpty() && fileRequests.size() <= 3,
                 qPrintable(fileRequests.join('\n')));
        QCOMPARE(redirected.size(), fileRequests.size());
        break;
    case Outcome::Md5: {
        // Every file it served failed its check, and it was struck off
        // without being charged. (Transfers that ended before the first
        // verdict came may have gone to it too.)
        QVERIFY(!charged);
        QStringList asked = fileRequests;
        asked.removeAll(Ini);
        asked.removeAll(Sig);
        QVERIFY(!asked.isEmpty());
        QCOMPARE(md5Failures, asked.size());
        break;
    }
    }
    if (outcome == Outcome::BadProductInis) {
        const qsizetype attempts =
            e2echecks::requestedPaths(rig.accessLog(honest.name)).count(Ini) +
            hostile.requests.count(Ini);
        QCOMPARE(messages.count("Could not verify the product ini file. Retrying"), attempts - 1);
        const QStringList blamedForIni = messages.filter(
            QRegularExpression("^Mirror hostile[0-9]* sent a product ini that does not verify$"));
        QVERIFY2(!blamedForIni.isEmpty() || attempts == 1, qPrintable(messages.join('\n')));
        QVERIFY(blamedForIni.size() <= attempts - 1);
    }
}

// A mirror that sends a byte every two seconds and one that floods its
// answers with header lines, each with one retry: both time out on the 16th
// tick of their first transfers and go, and the run completes from the
// honest mirrors, which are never charged for the flood. The
// product ini and its signature they serve honestly, so that the run's
// time goes to the files; there are enough files for the downloads stuck
// on them to take all their slots, so that both go in the first round.
void TestHostileMirrors::tricklingMirrorsAreStruckOff()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    const ReleaseContent v2 = manyFiles(40);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    const QMap<QString, QByteArray> files = mirrortree::publishedFiles(rig.publishedRoot(), 2);

    FaultyHttpServer trickle;
    FaultyHttpServer headers;
    mirrortree::serve(trickle, files, [](const QString& path, const QByteArray& bytes) {
        return isFile(path) ? Route::slow(bytes, 1, 2000)
                            : Route::with(FaultyHttpServer::NoFault, bytes);
    });
    mirrortree::serve(headers, files, [](const QString& path, const QByteArray& bytes) {
        Route route = Route::with(
            isFile(path) ? FaultyHttpServer::EndlessHeaders : FaultyHttpServer::NoFault, bytes);
        // As fast as the updater reads them: enough to keep busy the
        // thread that reads them.
        route.chunkSize = 1024;
        route.intervalMs = 0;
        return route;
    });
    // Two honest mirrors, so that a download that times out is likely to
    // go to one of them: a retry on the other hostile mirror, before that is
    // struck off, would run on for another 16 ticks.
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("honest")}, {QStringLiteral("honest2")}}));
    RIG_VERIFY(rig, rig.addListedMirror(QStringLiteral("trickle"), trickle.baseUrl(), 1));
    RIG_VERIFY(rig, rig.addListedMirror(QStringLiteral("headers"), headers.baseUrl(), 1));

    QElapsedTimer clock;
    clock.start();
    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    qInfo("the run took %lld ms", clock.elapsed());
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));

    const QStringList messages = run->messages();
    QVERIFY(messages.contains("Mirror trickle failed too many times, removing"));
    QVERIFY(messages.contains("Mirror headers failed too many times, removing"));
    QStringList removed = removedMirrors(*run);
    removed.sort();
    QCOMPARE(removed, (QStringList{"headers", "trickle"}));
    QVERIFY2(!messages
                  .filter(QRegularExpression(
                      "^file .+ timed out on mirror trickle: fewer than 4096 bytes in 16 s$"))
                  .isEmpty(),
             qPrintable(messages.join('\n')));
    QVERIFY2(
        !messages.filter(QRegularExpression("^file .+ timed out on mirror headers$")).isEmpty(),
        qPrintable(messages.join('\n')));
    QCOMPARE(mentioning(messages, QStringLiteral("honest")), QStringList());
}

// A mirror that is merely slow, 2 KB/s per transfer, is waited for: nothing
// times out, and the update completes from it alone.
void TestHostileMirrors::honestSlowMirrorIsKept()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = ReleaseContent::small(1);
    const ReleaseContent v2 = ReleaseContent::small(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    UpdateRig::Mirror slow(QStringLiteral("slow"));
    slow.limitRate = "2k";
    RIG_VERIFY(rig, rig.startMirrors({slow}));

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    QCOMPARE(run->messages().filter("timed out"), QStringList());
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
}
