#include "TestDownloadTask.h"

#include "FaultyHttpServer.h"
#include "HeaderFlood.h"
#include "MirrorListFixture.h"
#include "SignalRecorder.h"
#include "SmallDisk.h"
#include "TreeBuilder.h"
#include "download/DownloadTaskSpecification.h"
#include "download/MirrorNetwork.h"
#include "download/Mirrors.h"

#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

constexpr int Version = 7;
const QString Remote = QStringLiteral("client/a.bin");
// Holds Version and Remote spelled out, so the three constants must change together. A mirror's
// base path goes in front, which gives "/one/7/client/a.bin" for the mirror "one".
const QString ServerPath = QStringLiteral("/7/client/a.bin");

// Repeats 23 consecutive byte values from the seed on, 'a' to 'w' by default. Bodies made from
// different seeds differ at every position, so a test can tell which response ended up in the
// file.
QByteArray pattern(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 23);
    return data;
}

// Plays the once-a-second timer by hand and drops the figures. `downloading`, if given, ends up
// with the answer of the last tick.
void tick(TaskSpecification& task, int times, bool* downloading = nullptr)
{
    for (int i = 0; i < times; ++i) {
        quint64 done = 0, total = 0, speed = 0;
        bool busy = false;
        task.timeTick(done, total, speed, busy);
        if (downloading)
            *downloading = busy;
    }
}

// Mirrors that all point at one server under different base paths.
QList<MirrorListFixture::Entry> mirrorsOn(const FaultyHttpServer& server, const QStringList& names,
                                          int retries = 5)
{
    // The retries value is the number of transfer failures the list puts up with: with 2 the
    // mirror survives two failures and goes at the third.
    QList<MirrorListFixture::Entry> entries;
    for (const QString& name : names)
        entries << MirrorListFixture::Entry{name, server.baseUrl() + "/" + name, retries};
    return entries;
}

// The alpha channel's single mirror, with one slot and no retries.
bool loadAlphaMirror(Mirrors& mirrors, const QTemporaryDir& dir, const FaultyHttpServer& server)
{
    QFile ini(dir.filePath("update.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write("[Channel]\nalpha=" + server.baseUrl().toLatin1() + "/alpha\n");
    // Closing writes out the buffered text, which initAlpha() then reads through the file's name.
    ini.close();
    return mirrors.initAlpha(ini.fileName(), Version);
}

} // namespace

void TestDownloadTask::downloadsWholeFile()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"one"}), Version);
    const QByteArray body = pattern(100000);
    server.serve("/one" + ServerPath, body);
    const QString local = list.dir.filePath("a.bin");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, body.size(), nullptr,
                                   0.5);
    SignalRecorder rec;
    rec.watch(&task, "d");

    task.execute();
    // Checked before the event loop has turned, so the mirror's slot is taken inside execute()
    // itself.
    QCOMPARE(list.useCount("one"), 1);
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(treebuilder::readFile(local), body);
    QCOMPARE(rec.events.first(), QString("d:message Downloading client/a.bin"));
    // The order matters to listeners: the message and the full progress, here the task's weight of
    // 0.5, must arrive before `finished`.
    QCOMPARE(rec.events.mid(rec.events.size() - 3),
             QStringList(
                 {"d:message Downloading client/a.bin finished", "d:progress 0.5", "d:finished"}));
    QCOMPARE(list.useCount("one"), 0);
    QCOMPARE(task.getMirror().name, QString("one"));
    // A finished task keeps reporting its bytes, so list totals include it.
    quint64 done = 0, total = 0, speed = 0;
    bool downloading = false;
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(done, quint64(body.size()));
    QCOMPARE(total, quint64(body.size()));
    // Speed is the number of bytes since the previous tick. This is the first tick, so it covers
    // all 100000 bytes, and the next one reports 0.
    QCOMPARE(speed, quint64(body.size()));
    QVERIFY(!downloading);
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(speed, 0u);
}

void TestDownloadTask::badStatusRemovesMirrorAtOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("302 is not followed") << 302;
    QTest::newRow("500") << 500;
    QTest::newRow("401 authentication") << 401;
}

void TestDownloadTask::badStatusRemovesMirrorAtOnce()
{
    QFETCH(int, status);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"bad"}, 5), Version);
    server.respond("/bad" + ServerPath, status);
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    SignalRecorder rec;
    rec.watch(&task, "d");

    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    // The error page is not the file, and nothing of it is kept.
    QVERIFY(!QFileInfo::exists(local));
    QVERIFY(!list.has("bad"));
    QCOMPARE(server.hits("/bad" + ServerPath), 1);
    const QString expected =
        QString("d:message %1/bad/7/client/a.bin returned %2").arg(server.baseUrl()).arg(status);
    QVERIFY2(rec.events.contains(expected), qPrintable(rec.events.join('\n')));
    QCOMPARE(rec.events.last(), QString("d:canceled"));
    QCOMPARE(task.getRetryCount(), 1);
}

void TestDownloadTask::transferErrorsAreChargedAndRetried_data()
{
    QTest::addColumn<int>("fault");
    // The fault travels as an int, which QTest can store in a column without a metatype for the
    // enum.
    QTest::newRow("dropped mid-body") << int(FaultyHttpServer::DropMidBody);
    QTest::newRow("announces more than it sends") << int(FaultyHttpServer::WrongLength);
}

// A broken transfer costs the mirror one failure and starts again; a mirror
// that always breaks goes after its allowance, and then the task fails.
void TestDownloadTask::transferErrorsAreChargedAndRetried()
{
    QFETCH(int, fault);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"flaky"}, 2), Version);
    auto broken = FaultyHttpServer::Route::with(FaultyHttpServer::Fault(fault), pattern(20000));
    // The body has 20000 bytes, so with WrongLength the client waits for 10000 that do not come.
    broken.announcedLength = 30000;
    const auto good = FaultyHttpServer::Route::with(FaultyHttpServer::NoFault, pattern(20000, 'k'));
    // Successive requests get successive routes, so the third attempt is the first that can
    // succeed.
    server.setRoutes("/flaky" + ServerPath, {broken, broken, good});
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);

    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(task.getRetryCount(), 2);
    // Two failures use up the allowance of 2 without passing it, so the mirror is still listed.
    // Success does not wipe the count.
    QCOMPARE(list.errorCount("flaky"), 2);
    // The good body has its own seed, so bytes left over from a broken attempt would show.
    QCOMPARE(treebuilder::readFile(local), good.body);

    // Always broken: removed at the third failure, then nothing is left.
    server.setRoutes("/flaky" + ServerPath, {broken});
    // Makes the finished task ready to run again. The failures are counted in the mirror list, not
    // in the task.
    task.reset();
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QVERIFY(!list.has("flaky"));
}

void TestDownloadTask::everyAttemptTruncatesTheFile()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    // 500 bytes, then the connection is reset; then a complete, shorter body.
    const auto first = FaultyHttpServer::Route::with(FaultyHttpServer::DropMidBody, pattern(1000));
    const auto second = FaultyHttpServer::Route::with(FaultyHttpServer::NoFault, pattern(300, 'q'));
    server.setRoutes("/m" + ServerPath, {first, second});
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    // Without truncation the file would still be 500 bytes long, with bytes 300 to 499 left from
    // the first attempt.
    QCOMPARE(treebuilder::readFile(local), second.body);
}

void TestDownloadTask::fileLeftUnderTheNameIsNeverWrittenInto_data()
{
    QTest::addColumn<bool>("symbolic"); // a link, or a second name of the file
    QTest::addColumn<bool>("ok");
    QTest::newRow("a second name of an installed file: replaced") << false << true;
    QTest::newRow("a link to another file: refused") << true << false;
}

// An installed download shares its bytes with its name in the session; a
// later download to that name must make a new file, never write into the
// old one, and never through a link.
void TestDownloadTask::fileLeftUnderTheNameIsNeverWrittenInto()
{
    QFETCH(bool, symbolic);
    QFETCH(bool, ok);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    const QByteArray body = pattern(3000, 'n');
    server.serve("/m" + ServerPath, body);
    const QString installed = list.dir.filePath("installed");
    const QString local = list.dir.filePath("a");
    treebuilder::writeFile(list.dir.path(), "installed", "the installed bytes", 0644);
    const QByteArray from = QFile::encodeName(installed);
    const QByteArray to = QFile::encodeName(local);
    QVERIFY((symbolic ? ::symlink(from.constData(), to.constData())
                      : ::link(from.constData(), to.constData())) == 0);

    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    task.execute();
    QTRY_VERIFY(task.getState() != TaskSpecification::Running);
    QCOMPARE(task.getState(), ok ? TaskSpecification::Finished : TaskSpecification::ErrorCanceled);
    QCOMPARE(treebuilder::readFile(installed), QByteArray("the installed bytes"));
    if (ok)
        QCOMPARE(treebuilder::readFile(local), body);
    else
        QCOMPARE(server.requests.size(), 0);
}

void TestDownloadTask::stallTimesOutOnTheSixteenthTick()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"slow"}), Version);
    auto stall = FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders, pattern(100));
    // Only the first request stalls. The second route lets the restarted attempt finish, which the
    // last check of the test waits for.
    server.setRoutes("/slow" + ServerPath, {stall, FaultyHttpServer::Route::with(
                                                       FaultyHttpServer::NoFault, pattern(100))});
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, list.dir.filePath("a"), -1,
                                   nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(server.hits("/slow" + ServerPath), 1);
    QTest::qWait(50); // let the headers arrive; they carry no body data

    bool downloading = false;
    // Fifteen silent ticks are still within the limit, so the transfer must be running and nothing
    // charged yet.
    tick(task, 15, &downloading);
    QVERIFY(downloading);
    QCOMPARE(task.getRetryCount(), 0);
    tick(task, 1, &downloading);
    // No event loop turn lies between the tick and these checks, so timeTick() itself must count
    // the failure, send the message and charge the mirror.
    QCOMPARE(task.getRetryCount(), 1);
    QCOMPARE(messages.last()[0].toString(), QString("file client/a.bin timed out on mirror slow"));
    QCOMPARE(list.errorCount("slow"), 1);
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
}

void TestDownloadTask::tricklingTransferTimesOut_data()
{
    QTest::addColumn<int>("burst");       // bytes sent before the first tick
    QTest::addColumn<int>("perTick");     // bytes sent before every tick
    QTest::addColumn<int>("timeoutTick"); // 0: none in 40 ticks
    // clang-format off
    QTest::newRow("a byte a second") << 0 << 1 << 16;
    // 16 ticks of 255 bytes make 4080, which is 16 short of the 4096 required.
    QTest::newRow("just below the floor") << 0 << 255 << 16;
    // 16 ticks of 256 bytes make exactly 4096. Only fewer than that is a timeout, so this rate
    // must go on without end.
    QTest::newRow("at the floor") << 0 << 256 << 0;
    QTest::newRow("a few KB/s") << 0 << 3000 << 0;
    // The window of ticks 1 to 16 still holds the burst. The first one without it covers ticks 2
    // to 17 and holds 16 * 10 = 160 bytes, hence the timeout at tick 17.
    QTest::newRow("a burst, then a trickle") << 100000 << 10 << 17;
    // clang-format on
}

// Data that keeps coming, but too little of it, holds a slot as surely as a
// stall: a transfer that delivers fewer than MinBytesPerTimeout bytes over
// the last 16 ticks is charged to the mirror and restarted. The window
// slides, so an early burst does not buy a trickle any time.
void TestDownloadTask::tricklingTransferTimesOut()
{
    QFETCH(int, burst);
    QFETCH(int, perTick);
    QFETCH(int, timeoutTick);
    // The rates in the table are worked out from this value, so a change to it must stop the test
    // here rather than give puzzling tick numbers.
    QCOMPARE(DownloadTaskSpecification::MinBytesPerTimeout, 4096);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"slow"}), Version);
    // A held response sends only what the test feeds it, which gives exact control over the bytes
    // that fall into each tick.
    server.setRoute("/slow" + ServerPath, FaultyHttpServer::Route::with(FaultyHttpServer::Held));
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(server.hits("/slow" + ServerPath), 1);

    qint64 sent = 0;
    auto send = [&](int bytes) {
        server.feed(pattern(bytes));
        sent += bytes;
        // Waits until the bytes have reached the file. Otherwise a tick could run before they
        // arrive, and they would count for a later one.
        QTRY_COMPARE(QFileInfo(local).size(), sent);
    };
    if (burst > 0)
        send(burst);
    // Forty ticks are two and a half windows, enough to show that a rate at the floor holds beyond
    // the first window.
    for (int t = 1; t <= 40; ++t) {
        send(perTick);
        bool downloading = false;
        tick(task, 1, &downloading);
        // Leaves before the checks below, which describe a transfer that has not failed. A
        // timeoutTick of 0 matches no t, so those rows run through all forty ticks.
        if (t == timeoutTick)
            break;
        QVERIFY(downloading);
        QCOMPARE(task.getRetryCount(), 0);
    }
    if (timeoutTick == 0) {
        // Ends the response in good order, so that a slow but acceptable transfer is seen to
        // finish without a charge to the mirror.
        server.endHeld();
        QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
        QCOMPARE(QFileInfo(local).size(), sent);
        QCOMPARE(list.errorCount("slow"), 0);
        return;
    }
    QCOMPARE(task.getRetryCount(), 1);
    // Some bytes did arrive within the window, so the message gives the floor and the time. A
    // transfer that brought no data at all gets the shorter text without them.
    QCOMPARE(messages.last()[0].toString(),
             QString("file client/a.bin timed out on mirror slow: fewer than 4096 bytes in 16 s"));
    QCOMPARE(list.errorCount("slow"), 1);
    // The second hit shows that the timed-out attempt was really started again.
    QTRY_COMPARE(server.hits("/slow" + ServerPath), 2);
}

void TestDownloadTask::endlessHeadersAreCutOff_data()
{
    QTest::addColumn<int>("lineSize");
    // Both sizes must end alike: a mebibyte takes about 17 pieces of 60000 bytes, but over 10000
    // pieces of 100.
    QTest::newRow("long lines") << 60000;
    QTest::newRow("short lines") << 100;
}

// A header section that never ends brings no body data, so the idle clock
// runs from the request, and the 16th tick ends the attempt as for any
// stall: whatever the toolkit has buffered of the headers goes with it.
void TestDownloadTask::endlessHeadersAreCutOff()
{
    QFETCH(int, lineSize);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    auto route = FaultyHttpServer::Route::with(FaultyHttpServer::EndlessHeaders);
    route.chunkSize = lineSize;
    // No pause between pieces, so the headers come as fast as the connection takes them.
    route.intervalMs = 0;
    server.setRoute("/m" + ServerPath, route);
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    // Makes sure that plenty of header data is under way before the first tick; otherwise the test
    // might time out a connection that is merely quiet.
    QTRY_VERIFY(server.pacedBytesSent > 1024 * 1024);

    bool downloading = false;
    tick(task, 15, &downloading);
    QVERIFY(downloading);
    QCOMPARE(task.getRetryCount(), 0);
    tick(task, 1, &downloading);
    QCOMPARE(task.getRetryCount(), 1);
    // The text is that of a complete stall, without a byte count, because header bytes do not
    // count as data.
    QCOMPARE(messages.last()[0].toString(), QString("file client/a.bin timed out on mirror m"));
    QCOMPARE(list.errorCount("m"), 1);
    // None of the header bytes may end up in the file.
    QCOMPARE(QFileInfo(local).size(), 0);
}

// A mirror that floods its transfer with headers at full speed keeps the
// toolkit's HTTP thread that reads them busy for as long as it floods; a
// download from another mirror, started meanwhile through the same shared
// access object, still goes through at once.
void TestDownloadTask::floodingMirrorStallsOnlyItself()
{
    QNetworkAccessManager manager;
    // Declared after the manager, so that the flood ends first and frees
    // the thread that the manager waits for when it goes.
    HeaderFlood flood;
    QVERIFY(flood.isValid());
    FaultyHttpServer server;
    // Each task has a mirror list of its own, so the honest download cannot be given the flooding
    // mirror. What the two tasks share is the access object.
    MirrorListFixture floodList({{"flood", flood.baseUrl(), 5}}, Version);
    MirrorListFixture honestList(mirrorsOn(server, {"honest"}), Version);
    const QByteArray body = pattern(200000);
    server.serve("/honest" + ServerPath, body);
    DownloadTaskSpecification flooded(&manager, &floodList.mirrors, Remote,
                                      floodList.dir.filePath("a"), -1, nullptr, 1.0);
    DownloadTaskSpecification honest(&manager, &honestList.mirrors, Remote,
                                     honestList.dir.filePath("a"), body.size(), nullptr, 1.0);
    flooded.execute();
    // The flood must be well under way before the honest download starts, or the test would prove
    // nothing about the two running together.
    QTRY_VERIFY(flood.bytesSent() > 256 * 1024);

    honest.execute();
    QTRY_COMPARE(honest.getState(), TaskSpecification::Finished);
    QCOMPARE(treebuilder::readFile(honestList.dir.filePath("a")), body);
    // No test code ticks this task, so it cannot time out. It still runs, which shows that the
    // honest download finished during the flood and not after it.
    QCOMPARE(flooded.getState(), TaskSpecification::Running);
}

void TestDownloadTask::floodIsCutOffOnceItsServerIsUnused_data()
{
    QTest::addColumn<QString>("sibling"); // another mirror's host; empty: none
    QTest::addColumn<bool>("otherPort");  // the sibling at another port: another server
    QTest::newRow("the server's only mirror goes: cut off") << "" << false;
    QTest::newRow("another mirror on the server stays: kept") << "127.0.0.1" << false;
    QTest::newRow("a mirror on another name of the server stays: kept") << "localhost" << false;
    QTest::newRow("a mirror at another port of the address stays: cut off") << "127.0.0.1" << true;
}

// A flooding mirror's connection outlasts its transfer's time-out: the
// toolkit's thread reads on. Once no mirror of the run is on that server,
// its connections are shut down under the toolkit; the thread then stops,
// and the access object can go without waiting for the flood to end.
void TestDownloadTask::floodIsCutOffOnceItsServerIsUnused()
{
    QFETCH(QString, sibling);
    QFETCH(bool, otherPort);
    const bool anotherMirrorOnTheServer = !sibling.isEmpty() && !otherPort;
    HeaderFlood flood;
    QVERIFY(flood.isValid());
    FaultyHttpServer elsewhere;
    auto manager = std::make_unique<QNetworkAccessManager>();
    QList<MirrorListFixture::Entry> mirrors{{"flood", flood.baseUrl(), 5}};
    if (!sibling.isEmpty())
        mirrors.append({"sibling",
                        QString(otherPort ? elsewhere.baseUrl() : flood.baseUrl())
                                .replace("127.0.0.1", sibling) +
                            "/other",
                        5});
    MirrorListFixture list(mirrors, Version);
    MirrorNetwork::watch(&list.mirrors);
    DownloadTaskSpecification flooded(manager.get(), &list.mirrors, Remote, list.dir.filePath("a"),
                                      -1, nullptr, 1.0);
    flooded.setPreferredMirror("flood");
    flooded.execute();
    QTRY_VERIFY(flood.bytesSent() > 256 * 1024);

    list.mirrors.removeMirror("flood");
    // Its transfer is still under way: nothing is cut beneath it.
    const qint64 removedAt = flood.bytesSent();
    QTRY_VERIFY(flood.bytesSent() > removedAt + 256 * 1024);
    QCOMPARE(flood.connectionsEnded(), 0);
    flooded.userCanceled();
    if (anotherMirrorOnTheServer) {
        // Nothing to wait for but time: the flood must still be going.
        const qint64 before = flood.bytesSent();
        QTRY_VERIFY(flood.bytesSent() > before + 256 * 1024);
        QCOMPARE(flood.connectionsEnded(), 0);
        list.mirrors.removeMirror("sibling");
    }
    QTRY_COMPARE(flood.connectionsEnded(), 1);
    manager.reset();
}

void TestDownloadTask::unknownSizeIsLearnedFromTheResponse()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    // Sends 4000 bytes in pieces of 500 with 20 ms between them, which leaves time to see the size
    // while the body is still arriving.
    const auto slow = FaultyHttpServer::Route::slow(pattern(4000), 500, 20);
    server.setRoute("/m" + ServerPath, slow);
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, list.dir.filePath("a"), -1,
                                   nullptr, 1.0);
    QSignalSpy progress(&task, &TaskSpecification::updateProgress);
    quint64 done = 0, total = 0, speed = 0;
    bool downloading = false;
    task.timeTick(done, total, speed, downloading);
    // With a size of -1 the total is reported as 0 until the response tells more.
    QCOMPARE(total, 0u);

    task.execute();
    QTRY_COMPARE(task.getExpectedSize(), 4000);
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(total, 4000u);
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QVERIFY(progress.size() > 2); // progress reported once the size is known

    task.reset();
    // The learned size belongs to one run. reset() returns to the unknown size the task was
    // created with.
    QCOMPARE(task.getExpectedSize(), -1);
}

void TestDownloadTask::progressFollowsBytesAndIsCapped()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    // Four pieces of 250 bytes at weight 0.4 should give progress near 0.1, 0.2, 0.3 and 0.4.
    const auto slow = FaultyHttpServer::Route::slow(pattern(1000), 250, 30);
    server.setRoute("/m" + ServerPath, slow);
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, list.dir.filePath("a"), 1000,
                                   nullptr, 0.4);
    QList<qreal> values;
    connect(&task, &TaskSpecification::updateProgress, [&](qreal v) { values << v; });
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QVERIFY2(values.size() >= 4, qPrintable(QString::number(values.size())));
    // An exact search can work here: 0.25 has no rounding error in binary, and a quarter of the
    // double 0.4 is the double 0.1.
    QVERIFY(values.contains(0.1)); // 250 of 1000 bytes at weight 0.4
    for (qreal v : values)
        QVERIFY(v <= 0.4);
    QCOMPARE(values.last(), 0.4);
}

void TestDownloadTask::waitingDownloadsShareOneSlot()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    QTemporaryDir dir;
    Mirrors mirrors;
    QVERIFY(loadAlphaMirror(mirrors, dir, server));
    // Three pieces with 20 ms between them keep each transfer open long enough for an overlap to
    // show on the server.
    const auto slow = FaultyHttpServer::Route::slow(pattern(3000), 1000, 20);
    server.setRoute("/alpha" + ServerPath, slow);

    QList<DownloadTaskSpecification*> tasks;
    // The manager is the parent and so deletes the tasks. Each has its own local file, since all
    // three fetch the same remote one.
    for (int i = 0; i < 3; ++i)
        tasks << new DownloadTaskSpecification(
            &manager, &mirrors, Remote, dir.filePath(QString("f%1").arg(i)), -1, &manager, 1.0 / 3);
    for (auto* t : tasks)
        t->execute();
    // All three tasks have been executed, but only one holds the slot; the other two wait for it
    // to be released.
    QCOMPARE(mirrors.getMirrorList()[0].useCount, 1);
    for (auto* t : tasks)
        QTRY_COMPARE(t->getState(), TaskSpecification::Finished);
    QCOMPARE(server.hits("/alpha" + ServerPath), 3);
    // The peak number of connections proves that the transfers ran one after another. Three hits
    // alone would also fit three at once.
    QCOMPARE(server.mostOpenConnections, 1);
    QCOMPARE(mirrors.getMirrorList()[0].useCount, 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(treebuilder::readFile(dir.filePath(QString("f%1").arg(i))), slow.body);
}

void TestDownloadTask::alphaFailureEndsTheTask()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    QTemporaryDir dir;
    Mirrors mirrors;
    QVERIFY(loadAlphaMirror(mirrors, dir, server));
    auto drop = FaultyHttpServer::Route::with(FaultyHttpServer::DropMidBody, pattern(1000));
    server.setRoute("/alpha" + ServerPath, drop);
    // Attached after the list has been loaded, so that only messages caused by the failing
    // download are counted.
    QSignalSpy listMessages(&mirrors, &Mirrors::message);
    DownloadTaskSpecification task(&manager, &mirrors, Remote, dir.filePath("a"), -1, nullptr, 1.0);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    // With no retries allowed, the first dropped transfer removes the only mirror, and the task
    // ends after a single request.
    QCOMPARE(server.hits("/alpha" + ServerPath), 1);
    QCOMPARE(listMessages.size(), 2);
    QCOMPARE(listMessages[0][0].toString(),
             QString("Mirror Alpha Channel failed too many times, removing"));
    QCOMPARE(listMessages[1][0].toString(),
             QString("There are no (more) known working mirrors available"));
}

void TestDownloadTask::userCancelStopsAtOnce()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    // 200 pieces at 5 ms take about a second, so the cancel at 2000 bytes comes long before the
    // end of the body.
    const auto slow = FaultyHttpServer::Route::slow(pattern(200000), 1000, 5);
    server.setRoute("/m" + ServerPath, slow);
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QTRY_VERIFY(QFileInfo(local).size() > 0 || treebuilder::readFile(local).size() > 0);
    QTRY_VERIFY(treebuilder::readFile(local).size() >= 2000);

    task.userCanceled();
    // The signal, the state and the released slot are checked without a turn of the event loop:
    // userCanceled() must have done it all when it returns.
    QCOMPARE(canceled.size(), 1);
    QCOMPARE(task.getState(), TaskSpecification::UserCanceled);
    QCOMPARE(list.useCount("m"), 0);
    const qint64 sizeAtCancel = QFileInfo(local).size();
    // At 5 ms a piece, a transfer that was still alive would add up to 20 pieces in this time and
    // change the file's size.
    QTest::qWait(100);
    QCOMPARE(QFileInfo(local).size(), sizeAtCancel);
}

void TestDownloadTask::userCancelWhileWaitingForASlot()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    QTemporaryDir dir;
    Mirrors mirrors;
    QVERIFY(loadAlphaMirror(mirrors, dir, server));
    server.serve("/alpha" + ServerPath, pattern(5000));
    DownloadTaskSpecification first(&manager, &mirrors, Remote, dir.filePath("1"), -1, nullptr,
                                    1.0);
    DownloadTaskSpecification waiting(&manager, &mirrors, Remote, dir.filePath("2"), -1, nullptr,
                                      1.0);
    // The order decides the roles: the first call takes the only slot, so the second task has to
    // wait.
    first.execute();
    waiting.execute();
    QSignalSpy canceled(&waiting, &TaskSpecification::canceled);
    waiting.userCanceled();
    QCOMPARE(canceled.size(), 1);
    QCOMPARE(waiting.getState(), TaskSpecification::UserCanceled);
    // The first one's end must not wake the canceled one into a transfer.
    QTRY_COMPARE(first.getState(), TaskSpecification::Finished);
    // Gives a wrongly woken task time to send its request, which would show up as a second hit.
    QTest::qWait(50);
    QCOMPARE(server.hits("/alpha" + ServerPath), 1);
    QCOMPARE(waiting.getState(), TaskSpecification::UserCanceled);
    QCOMPARE(mirrors.getMirrorList()[0].useCount, 0);
}

void TestDownloadTask::unwritableDestinationFails()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    const QString local = list.dir.filePath("no/such/dir/a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, -1, nullptr, 1.0);
    QSignalSpy errors(&task, &TaskSpecification::error);
    task.execute();
    // The file is opened within execute(), so the failure is final when it returns, and no event
    // loop is needed.
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QString("Unable to create file %1 for saving").arg(local));
    QCOMPARE(list.useCount("m"), 0);
    // A later reset must not give the slot back a second time.
    task.reset();
    QCOMPARE(list.useCount("m"), 0);
    // The destination failed before anything was asked of the mirror, so the server must not have
    // seen a request.
    QCOMPARE(server.requests.size(), 0);
}

void TestDownloadTask::refusingMirrorDoesNotRecurse()
{
    QNetworkAccessManager manager;
    QTemporaryDir dir;
    // A local file mirror that fails at once, with a huge allowance: each
    // refusal must go back through the event loop.
    MirrorListFixture list({{"local", "file://" + dir.filePath("missing"), 20000}}, Version);
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, dir.filePath("a"), -1, nullptr,
                                   1.0);
    task.execute();
    // The first refusal must not be handled inside execute(). If it were, all the attempts would
    // nest in one call, and the state would already be final here.
    QCOMPARE(task.getState(), TaskSpecification::Running);
    QTRY_COMPARE_WITH_TIMEOUT(task.getState(), TaskSpecification::ErrorCanceled, 60000);
    // The allowance of 20000 failures is used up, and the next one removes the mirror: 20001
    // failed attempts in all.
    QCOMPARE(task.getRetryCount(), 20001);
}

void TestDownloadTask::oversizedBodyFailsTheAttempt_data()
{
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<qint64>("sizeLimit"); // -1: only the expected size bounds it
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<QString>("failure"); // what the log says, after the URL
    const int endless = int(FaultyHttpServer::EndlessBody);
    const int noLength = int(FaultyHttpServer::NoLength);
    const int stall = int(FaultyHttpServer::StallAfterHeaders);
    // clang-format off
    QTest::newRow("endless body, planned size") << qint64(1000) << qint64(-1) << endless << 0 << "sent more than the 1000 bytes expected";
    QTest::newRow("endless body, unknown size with a bound") << qint64(-1) << qint64(1000) << endless << 0 << "sent more than the 1000 bytes expected";
    // One byte over the bound, with no length announced, so the excess can be noticed only while
    // the body is read.
    QTest::newRow("unannounced body longer than planned") << qint64(1000) << qint64(-1) << noLength << 1001 << "sent more than the 1000 bytes expected";
    // The server sends headers and then stalls. The failure can therefore come only from the
    // announced length, not from counting bytes.
    QTest::newRow("announces more than planned") << qint64(1000) << qint64(-1) << stall << 1001 << "announced 1001 bytes, more than the 1000 bytes expected";
    QTest::newRow("announces more than the bound") << qint64(-1) << qint64(1000) << stall << 1001 << "announced 1001 bytes, more than the 1000 bytes expected";
    // A planned size of 0 is a real bound and does not mean unknown, so a single byte is already
    // too much.
    QTest::newRow("planned empty, one byte sent") << qint64(0) << qint64(-1) << noLength << 1 << "sent more than the 0 bytes expected";
    // clang-format on
}

// A mirror that sends more than can be right is cut off: each attempt is a
// failure charged to the mirror, and the file never holds more than the bound.
// An announced excess fails at once, before any body arrives.
void TestDownloadTask::oversizedBodyFailsTheAttempt()
{
    QFETCH(qint64, expectedSize);
    QFETCH(qint64, sizeLimit);
    QFETCH(int, fault);
    QFETCH(int, bodySize);
    QFETCH(QString, failure);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"big"}, 1), Version);
    auto route = FaultyHttpServer::Route::with(FaultyHttpServer::Fault(fault), pattern(bodySize));
    // Applies to the endless body: one piece of 64 KiB already goes far beyond the 1000 bytes
    // allowed.
    route.chunkSize = 64 * 1024;
    route.intervalMs = 0;
    server.setRoute("/big" + ServerPath, route);
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, expectedSize, nullptr,
                                   1.0);
    // The limit is set only in the rows that have one; in the others the planned size alone must
    // stop the transfer.
    if (sizeLimit >= 0)
        task.setSizeLimit(sizeLimit);
    QSignalSpy messages(&task, &TaskSpecification::message);
    QSignalSpy listMessages(&list.mirrors, &Mirrors::message);

    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(server.hits("/big" + ServerPath), 2); // one retry allowed
    QCOMPARE(listMessages.first()[0].toString(),
             QString("Mirror big failed too many times, removing"));
    const QString text = server.baseUrl() + "/big" + ServerPath + " " + failure;
    // Both attempts must log this exact text, so matches are counted; a simple search would be
    // content with one.
    int failures = 0;
    for (const QList<QVariant>& m : messages)
        failures += m[0].toString() == text;
    QCOMPARE(failures, 2);
    // The value that is not in use is -1, so the larger of the two is the bound: 1000 in most rows
    // and 0 for the planned empty file.
    QVERIFY(QFileInfo(local).size() <= qMax(expectedSize, sizeLimit));
}

void TestDownloadTask::namesAreRequestedAsTheyAre_data()
{
    QTest::addColumn<QString>("remote");
    // clang-format off
    QTest::newRow("hash") << "client/a#b.bin";
    QTest::newRow("question mark") << "client/a?b=1.bin";
    // Left unescaped, "%41" would be decoded to 'A', and another file would be fetched.
    QTest::newRow("percent and hex digits") << "client/a%41.bin";
    // Decoded, "%2e%2e" is "..", which would turn a directory name into a step upwards. The
    // percent signs themselves must be escaped.
    QTest::newRow("encoded dots stay a name") << "client/%2e%2e/x.bin";
    // The name is written as UTF-8 bytes. No hex digit may follow an escape directly, because the
    // compiler would read it as part of the number.
    QTest::newRow("space and non-ASCII") << QString::fromUtf8("client/d\xc3\xa9j\xc3\xa0 vu.bin");
    // clang-format on
}

// A file name is a name, never URL syntax: the mirror is asked for exactly
// the file of that name below its version directory.
void TestDownloadTask::namesAreRequestedAsTheyAre()
{
    QFETCH(QString, remote);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    const QByteArray body = pattern(500);
    server.serve("/m/7/" + remote, body);
    const QString local = list.dir.filePath("a");
    DownloadTaskSpecification task(&manager, &list.mirrors, remote, local, body.size(), nullptr,
                                   1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    // The recorded paths are in decoded form, as the row with the space shows. Comparing the whole
    // list also rules out a second request under another spelling.
    QCOMPARE(server.requests, QStringList({"/m/7/" + remote}));
    QCOMPARE(treebuilder::readFile(local), body);
    QCOMPARE(messages.first()[0].toString(), "Downloading " + remote);
}

void TestDownloadTask::namesLeavingTheVersionDirectoryAreRefused_data()
{
    QTest::addColumn<QString>("remote");
    QTest::newRow("parent") << "../6/client/a.bin";
    // Enters one directory and climbs two, so it ends beside the version directory although it
    // does not begin with "..".
    QTest::newRow("parent inside") << "client/../../a.bin";
    QTest::newRow("current") << "./client/a.bin";
    // Stays inside, but names the version directory itself and not a file.
    QTest::newRow("trailing parent") << "client/..";
    QTest::newRow("leading slash") << "/client/a.bin";
    // Some servers and URL parsers treat a backslash like a slash, so these segments have to be
    // refused as well.
    QTest::newRow("backslash separators") << "client/..\\..\\a.bin";
    // An empty segment names nothing, and servers differ in whether they collapse a double slash.
    QTest::newRow("empty segment") << "client//a.bin";
    QTest::newRow("empty") << "";
}

// Whatever a name holds, the request stays inside the mirror's directory of
// the target version. Such a name is not the mirror's fault.
void TestDownloadTask::namesLeavingTheVersionDirectoryAreRefused()
{
    QFETCH(QString, remote);
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    DownloadTaskSpecification task(&manager, &list.mirrors, remote, list.dir.filePath("a"), -1,
                                   nullptr, 1.0);
    QSignalSpy errors(&task, &TaskSpecification::error);
    task.execute();
    // The name is checked within execute(), before a transfer starts, so the task has already
    // failed when the call returns.
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(),
             QString("Invalid name of a file to download: %1").arg(remote));
    QCOMPARE(list.useCount("m"), 0);
    QCOMPARE(list.errorCount("m"), 0);
    // Leaves time for a request that might have been queued all the same, before the server's
    // record is checked.
    QTest::qWait(20);
    QCOMPARE(server.requests.size(), 0);
}

// A packed file that a server labels as gzip-encoded must be stored packed,
// as published: its sum is that of the packed bytes.
void TestDownloadTask::storedBytesAreTheServedBytes()
{
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    auto packed =
        FaultyHttpServer::Route::with(FaultyHttpServer::NoFault, treebuilder::gzip(pattern(5000)));
    // Labels the body as encoded, which invites the client to unpack it on arrival.
    packed.extraHeaders = "Content-Encoding: gzip\r\n";
    server.setRoute("/m" + ServerPath, packed);
    const QString local = list.dir.filePath("a");
    // The planned size is that of the packed bytes, so an unpacked body would not match it either.
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, packed.body.size(),
                                   nullptr, 1.0);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(treebuilder::readFile(local), packed.body);
    // Qt unpacks gzip bodies by itself unless the request carries its own Accept-Encoding. Sending
    // "identity" turns that off and also asks the server for the bytes as they are.
    QCOMPARE(server.requestHeader(0, "Accept-Encoding"), QByteArray("identity"));
}

void TestDownloadTask::localWriteFailureIsNotChargedToTheMirror_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("roomLeft"); // bytes left free on the disk
    QTest::newRow("while the body arrives") << 200000 << 32 * 1024;
    QTest::newRow("at the first write") << 1000 << 0;
}

// A full disk is not the mirror's fault: it must neither cost the mirror
// nor pass for a finished download, and the user is told why; what the
// transfer wrote goes, so that its room is given back.
void TestDownloadTask::localWriteFailureIsNotChargedToTheMirror()
{
    QFETCH(int, bodySize);
    QFETCH(int, roomLeft);
    SmallDisk disk(128 * 1024);
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    // Everything but `roomLeft` taken, in whole pages as the disk counts.
    {
        QFile filler(disk.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'f');
        while (128 * 1024 - disk.usedBytes() > roomLeft && filler.write(page) == page.size()) {
        }
    }
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    MirrorListFixture list(mirrorsOn(server, {"m"}), Version);
    server.serve("/m" + ServerPath, pattern(bodySize));
    const QString local = disk.filePath(QStringLiteral("a"));
    DownloadTaskSpecification task(&manager, &list.mirrors, Remote, local, bodySize, nullptr, 1.0);
    QSignalSpy errors(&task, &TaskSpecification::error);
    QSignalSpy messages(&task, &TaskSpecification::message);

    task.execute();
    QTRY_VERIFY(task.getState() != TaskSpecification::Running);
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(errors.size(), 1);
    const QString text = errors[0][0].toString();
    QVERIFY2(text == "Not enough disk space to save " + local + " on " + disk.path() +
                         ": No space left on device",
             qPrintable(text));
    QCOMPARE(server.hits("/m" + ServerPath), 1);
    QCOMPARE(list.errorCount("m"), 0);
    QCOMPARE(list.useCount("m"), 0);
    QVERIFY(!QFileInfo::exists(local));
    for (const QList<QVariant>& m : messages)
        QVERIFY2(!m[0].toString().endsWith(" finished"), qPrintable(m[0].toString()));
}
