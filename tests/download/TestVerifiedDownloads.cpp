#include "TestVerifiedDownloads.h"
#include "TreeBuilder.h"

#include "FaultyHttpServer.h"
#include "MirrorListFixture.h"
#include "SignalRecorder.h"
#include "SmallDisk.h"
#include "SubTaskProbe.h"
#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "download/DownloadFileTaskSpecification.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QtTest>

#include <cstdlib>

namespace {

// Goes both into the mirror list and into the paths that are served, so the two agree on where a
// file lies.
constexpr int Version = 9;

// Repeats the name and a space until there is enough, then cuts to size: content("a", 5) builds "a
// a a " and returns "a a a". The same arguments give the same bytes, so a test can rebuild what it
// published instead of keeping it, while names such as "x" and "b" give copies with different
// sums. Size 0 gives no bytes.
QByteArray content(const QString& name, int size)
{
    QByteArray data;
    while (data.size() < size)
        data += name.toUtf8() + ' ';
    return data.left(size);
}

// The sum as lower-case hexadecimal text, 32 characters for whatever length of data.
QString md5(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Takes sum and size from the bytes that are meant to arrive. A test makes a bad copy by planning
// with the right bytes and publishing others under the same path.
FileDownloadSpecification planned(const QString& fileName, const QByteArray& data,
                                  const QString& section = "client")
{
    FileDownloadSpecification file;
    file.section = section;
    file.fileName = fileName;
    file.md5 = md5(data);
    file.size = quint64(data.size());
    return file;
}

// A session directory, a configuration pointing at it, and mirrors that
// are base paths on one fault-injecting server.
struct Session
{
    // Declared first, so it is there when the constructor asks for its base URL, and it is
    // destroyed after the manager and the mirror list.
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    QTemporaryDir sessionDir;
    Configuration configuration;
    // Filled in the constructor's body, because the server's address and the kind of list have to
    // be known first. It owns the Mirrors object that the tasks point to.
    std::unique_ptr<MirrorListFixture> list;

    // Mirrors named "alpha" stand for the alpha channel's list instead.
    explicit Session(const QStringList& mirrorNames, int streams = 6)
    {
        // Downloads land below this directory, which is why the tests look for their files in
        // sessionDir. It is removed with the Session.
        configuration.tempDir = sessionDir.path();
        configuration.downloadStreams = streams;
        configuration.updateType = "client_macosx";
        // Only a list of exactly this one name takes the alpha path; "alpha" next to another name
        // would become an ordinary mirror.
        if (mirrorNames == QStringList{"alpha"}) {
            list = MirrorListFixture::alpha(server.baseUrl() + "/alpha", Version);
            return;
        }
        QList<MirrorListFixture::Entry> entries;
        // Each name becomes a path on the one server, so a mirror "bad" and a mirror "good" can
        // answer differently for the same file.
        for (const QString& name : mirrorNames)
            entries << MirrorListFixture::Entry{name, server.baseUrl() + "/" + name, 5};
        list = std::make_unique<MirrorListFixture>(entries, Version);
    }

    void publish(const QString& mirror, const FileDownloadSpecification& file,
                 const QByteArray& data)
    {
        // Mirror "m" and the file a.bin of section "client" give /m/9/client/a.bin. Section and
        // file name are filled in by one arg() call, so a percent sign with a digit in the section
        // could not be taken for the next placeholder.
        server.serve(
            QString("/%1/%2/%3/%4").arg(mirror).arg(Version).arg(file.section, file.fileName),
            data);
    }
    Mirrors* mirrors() { return &list->mirrors; }
};

// Seeds the process's generator so that the next weighted choice among
// `slotCounts` free slots falls on the first mirror.
void seedSoFirstMirrorIsChosen(int firstSlots, int totalSlots)
{
    // Tries seeds until the first number drawn falls into the first mirror's share: with 3 of 6
    // slots the remainders 0, 1 and 2 do, while 3, 4 and 5 do not. firstSlots must be above 0, or
    // the loop never ends.
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if (std::rand() % totalSlots < firstSlots) {
            // The trial has used up the first number, so the seed is set again to make the next
            // draw give the same one.
            std::srand(seed);
            return;
        }
    }
}

} // namespace

void TestVerifiedDownloads::correctFileIsFetchedAndChecked()
{
    Session s({"m"});
    const QByteArray data = content("a", 5000);
    const FileDownloadSpecification file = planned("a.bin", data);
    s.publish("m", file, data);
    // The range 0.5 makes this task half of some larger progress, so its figures have to be scaled
    // and must end at 0.5 rather than 1.
    DownloadFileTaskSpecification task(file, &s.manager, s.mirrors(), &s.configuration, nullptr,
                                       0.5);
    SignalRecorder rec;
    rec.watch(&task, "f");
    QList<qreal> progress;
    connect(&task, &TaskSpecification::updateProgress, [&](qreal v) { progress << v; });

    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(treebuilder::readFile(s.sessionDir.filePath("a.bin")), data);
    QStringList texts;
    // The recorder notes progress and state changes among the messages, so the messages are picked
    // out by prefix before their order is compared.
    for (const QString& e : rec.events)
        if (e.startsWith("f:message"))
            texts << e;
    QCOMPARE(texts, QStringList({"f:message Downloading client/a.bin",
                                 "f:message Downloading client/a.bin finished"}));
    QVERIFY(progress.contains(0.4)); // the transfer's 0.8 of this task's 0.5
    QCOMPARE(progress.last(), 0.5);
    // Finishing has to be the last event: whoever reacts to it may count on no later progress or
    // message.
    QCOMPARE(rec.events.last(), QString("f:finished"));
}

void TestVerifiedDownloads::plannedSizeBoundsOnlyWhenGiven_data()
{
    QTest::addColumn<bool>("sizeKnown");
    QTest::addColumn<bool>("fetched");
    // A product ini's size that is not a number reads as 0, which must not
    // make every mirror's copy of a non-empty file too large.
    QTest::newRow("size 0 given") << true << false;
    // The size is 0 here as well, but not being known it sets no limit, and the 700 bytes are
    // accepted on their sum.
    QTest::newRow("size not given") << false << true;
}

void TestVerifiedDownloads::plannedSizeBoundsOnlyWhenGiven()
{
    QFETCH(bool, sizeKnown);
    QFETCH(bool, fetched);

    Session s({"m"});
    const QByteArray data = content("z", 700);
    FileDownloadSpecification file = planned("z.bin", data);
    // Both rows plan size 0 for a file of 700 bytes, so the flag alone decides the outcome.
    file.size = 0;
    file.sizeKnown = sizeKnown;
    s.publish("m", file, data);
    DownloadFileTaskSpecification task(file, &s.manager, s.mirrors(), &s.configuration, nullptr,
                                       1.0);
    task.execute();
    // Waits for any end, since the rows end differently; waiting for Finished would only time out
    // in the failing row.
    QTRY_VERIFY(task.getState() != TaskSpecification::Running);
    QCOMPARE(task.getState(),
             fetched ? TaskSpecification::Finished : TaskSpecification::ErrorCanceled);
    if (fetched)
        QCOMPARE(treebuilder::readFile(s.sessionDir.filePath("z.bin")), data);
}

void TestVerifiedDownloads::badCopyCostsItsMirror()
{
    Session s({"bad", "good"});
    const QByteArray data = content("b", 3000);
    const FileDownloadSpecification file = planned("sub/b.bin", data);
    // As long as the right copy, 3000 bytes, so the size cannot give it away and only the sum can.
    s.publish("bad", file, content("x", 3000));
    s.publish("good", file, data);
    // The single-file task gets its directory made for it here; making directories is the list
    // task's work, as listMakesEachDirectoryOnce shows.
    QVERIFY(QDir(s.sessionDir.path()).mkpath("sub"));
    DownloadFileTaskSpecification task(file, &s.manager, s.mirrors(), &s.configuration, nullptr,
                                       1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    // Each of the two mirrors has 3 free slots. Without the seed the good mirror might be chosen
    // first, and the test would pass through no failure at all. It comes right before execute(),
    // so that no other draw can get in between.
    seedSoFirstMirrorIsChosen(3, 6);

    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QVERIFY(!s.list->has("bad"));
    QVERIFY(s.list->has("good"));
    QCOMPARE(treebuilder::readFile(s.sessionDir.filePath("sub/b.bin")), data);
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts << m[0].toString();
    // Exactly once: the second attempt goes to the good mirror and must not fail too.
    QCOMPARE(texts.count("md5 sum for sub/b.bin failed, invalidating mirror and retrying"), 1);
    QVERIFY(texts.contains(
        QString("Signature check failed for %1").arg(s.sessionDir.filePath("sub/b.bin"))));
}

// Both mirrors serve wrong bytes of the right length, so the order of choice does not matter. Each
// is tried once and struck off, which makes two sum failures; the next choice finds the list
// empty, and the list says so a single time.
void TestVerifiedDownloads::noMirrorHasAGoodCopy()
{
    Session s({"one", "two"});
    const QByteArray data = content("c", 100);
    const FileDownloadSpecification file = planned("c.bin", data);
    s.publish("one", file, content("y", 100));
    s.publish("two", file, content("z", 100));
    // This text comes from the mirror list itself and not from the task, so it needs a spy of its
    // own.
    QSignalSpy listMessages(s.mirrors(), &Mirrors::message);
    DownloadFileTaskSpecification task(file, &s.manager, s.mirrors(), &s.configuration, nullptr,
                                       1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QVERIFY(s.mirrors()->getMirrorList().isEmpty());
    QCOMPARE(listMessages.size(), 1);
    QCOMPARE(listMessages[0][0].toString(),
             QString("There are no (more) known working mirrors available"));
    int failures = 0;
    for (const QList<QVariant>& m : messages)
        failures += m[0].toString().startsWith("md5 sum for c.bin failed");
    QCOMPARE(failures, 2);
}

void TestVerifiedDownloads::emptySumLooksForASignature()
{
    Session s({"m"});
    const QByteArray data = content("d", 100);
    FileDownloadSpecification file = planned("d.bin", data);
    // The published bytes are right, but without a sum the task turns to d.bin.sig beside the
    // file. There is none, so the file counts as bad and costs the mirror its place like a wrong
    // sum would.
    file.md5.clear();
    s.publish("m", file, data);
    DownloadFileTaskSpecification task(file, &s.manager, s.mirrors(), &s.configuration, nullptr,
                                       1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts << m[0].toString();
    // On a mismatch all messages are printed, since a bare "false" would not tell which step ended
    // the download.
    QVERIFY2(
        texts.contains(
            QString("Could not open file %1.sig for reading").arg(s.sessionDir.filePath("d.bin"))),
        qPrintable(texts.join('\n')));
    QVERIFY(!s.list->has("m"));
}

void TestVerifiedDownloads::emptyListNeedsNothing()
{
    Session s({"m"});
    QList<FileDownloadSpecification> files;
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 0.4);
    SignalRecorder rec;
    rec.watch(&task, "l");
    task.execute();
    // Compared without waiting, so the task has to finish inside execute(). With nothing to fetch
    // it still reports its whole range, 0.4, or the progress of the tasks around it would fall
    // short.
    QCOMPARE(rec.events,
             QStringList({"l:message No downloads needed", "l:progress 0.4", "l:finished"}));
    QVERIFY(QDir(s.sessionDir.path()).isEmpty());
}

void TestVerifiedDownloads::listMakesEachDirectoryOnce()
{
    Session s({"m"}, 2);
    QList<FileDownloadSpecification> files;
    for (const QString name : {"a", "d/b", "d/c", "d/e/f"}) {
        const QByteArray data = content(name, 700);
        files << planned(name, data);
        s.publish("m", files.last(), data);
    }
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    // Each file's task is made as it starts, with its share of the list.
    QTRY_VERIFY(!task.getSubTasks().isEmpty());
    for (TaskSpecification* sub : task.getSubTasks())
        QCOMPARE(sub->getParentProgressRange(), 0.25);
    QCOMPARE(messages.first()[0].toString(), QString("Downloading files"));
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(task.getProgress(), 1.0);

    QDir session(s.sessionDir.path());
    QCOMPARE(session.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"d"}));
    QCOMPARE(QDir(session.filePath("d")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({"e"}));
    for (const FileDownloadSpecification& f : files)
        QCOMPARE(treebuilder::readFile(session.filePath(f.fileName)), content(f.fileName, 700));
}

void TestVerifiedDownloads::directoryThatCannotBeMadeStopsTheList()
{
    Session s({"m"});
    QFile blocker(s.sessionDir.filePath("d"));
    // With a plain file named "d" in the way, d/x cannot be made.
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where a directory must go
    blocker.close();
    QList<FileDownloadSpecification> files{planned("a", "1"), planned("d/x/b", "2")};
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    QSignalSpy messages(&task, &TaskSpecification::message);
    task.execute();
    // The failure comes from within execute(), so no event loop is needed to see it.
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(messages.size(), 1);
    // The text names the directory with symbolic links resolved, which is why the expected path is
    // the canonical one; the temporary directory may lie behind a link.
    QCOMPARE(messages[0][0].toString(),
             QString("could not make dir %1/d/x").arg(QDir(s.sessionDir.path()).canonicalPath()));
    // Even "a", which needs no directory and comes first, gets no download: the directories are
    // made before the downloads are set up.
    QCOMPARE(task.getSubTasks().size(), 0);
    // Lets the event loop run for a moment. Without it a request already sent could not have
    // reached the server, and the count of 0 would prove nothing.
    QTest::qWait(20);
    QCOMPARE(s.server.requests.size(), 0);
}

void TestVerifiedDownloads::listReportsPlannedTotalAtOnce()
{
    Session s({"m"});
    QList<FileDownloadSpecification> files{planned("one", content("1", 100)),
                                           planned("two", content("2", 200))};
    // The bytes were planned from "1" and "2" and not from the file names, so the same letters
    // have to be used again or the sums would not match.
    for (const FileDownloadSpecification& f : files)
        s.publish("m", f, content(f.fileName == "one" ? "1" : "2", int(f.size)));
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    task.execute();
    quint64 done = 0, total = 0, speed = 0;
    bool downloading = false;
    task.timeTick(done, total, speed, downloading);
    // No event has been handled yet and so no answer can have arrived: the 100 + 200 bytes can
    // only come from the plan.
    QCOMPARE(total, 300u);
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    // Cleared so that the second tick's figures cannot be left over from the first.
    done = total = speed = 0;
    task.timeTick(done, total, speed, downloading);
    QCOMPARE(done, 300u);
    QCOMPARE(total, 300u);
    QCOMPARE(task.getTotalBytes(), 300u);
}

// Files that have ended keep counting with what they fetched, and their last
// bytes count as speed once, at the first tick after their end.
void TestVerifiedDownloads::listKeepsEndedFilesInItsFigures()
{
    Session s({"m"});
    QList<FileDownloadSpecification> files;
    for (const auto& [name, size] : {std::pair("one", 100), {"two", 200}, {"three", 300}}) {
        const QByteArray bytes = content(name, size);
        files << planned(name, bytes);
        s.publish("m", files.last(), bytes);
    }
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    task.execute();
    // No tick is made before this point, so none of the bytes has counted as speed yet.
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    // The first tick reports all 100 + 200 + 300 bytes as speed, and the two after it report 0,
    // while done and total stay at 600.
    for (const quint64 expectedSpeed : {600u, 0u, 0u}) {
        quint64 done = 0, total = 0, speed = 0;
        // Starts as true, so that the check below proves the tick sets it to false instead of
        // leaving it alone.
        bool downloading = true;
        task.timeTick(done, total, speed, downloading);
        QCOMPARE(done, 600u);
        QCOMPARE(total, 600u);
        QCOMPARE(speed, expectedSpeed);
        QVERIFY(!downloading);
    }
}

void TestVerifiedDownloads::streamsAreBoundedByMirrorSlots_data()
{
    QTest::addColumn<int>("streams");
    QTest::addColumn<QStringList>("mirrorNames");
    QTest::addColumn<int>("filesUnderWay");
    QTest::addColumn<int>("transfersAtOnce");
    // Twice as many files as streams under way (a file being checked
    // holds no stream), all ten here...
    QTest::newRow("six streams, one mirror of three slots") << 6 << QStringList{"m"} << 10 << 3;
    // ...and never more transfers than streams, however many slots.
    QTest::newRow("two streams, two mirrors of three slots")
        << 2 << QStringList{"m", "n"} << 4 << 2;
}

void TestVerifiedDownloads::streamsAreBoundedByMirrorSlots()
{
    QFETCH(int, streams);
    QFETCH(QStringList, mirrorNames);
    QFETCH(int, filesUnderWay);
    QFETCH(int, transfersAtOnce);
    Session s(mirrorNames, streams);
    QList<FileDownloadSpecification> files;
    for (int i = 0; i < 10; ++i) {
        const QString name = QString("f%1").arg(i);
        const auto slow = FaultyHttpServer::Route::slow(content(name, 2000), 500, 10);
        files << planned(name, slow.body);
        for (const QString& mirror : mirrorNames)
            s.server.setRoute(QString("/%1/%2/client/%3").arg(mirror).arg(Version).arg(name), slow);
    }
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    const SubTaskProbe probe(task);
    task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(task.getState(), TaskSpecification::Finished, 30000);
    QCOMPARE(probe.mostRunning(), filesUnderWay);
    QCOMPARE(s.server.mostAnswersUnderWay, transfersAtOnce);
    QCOMPARE(s.server.requests.size(), 10);
}

void TestVerifiedDownloads::losingTheLastMirrorEndsWaitingDownloads_data()
{
    QTest::addColumn<QString>("mirror");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("ticks"); // timer ticks until the transfers fail
    // Both failures drop their replies before these end, so no reply of the
    // manager ever finishes while the other downloads wait for a slot.
    QTest::newRow("alpha channel, stalling mirror") << "alpha" << 3 << 200 << 16;
    // The mirror has three slots, so the fourth file is left waiting. The status alone makes the
    // transfers fail, hence no ticks.
    QTest::newRow("404 whose body never comes") << "m" << 4 << 404 << 0;
}

void TestVerifiedDownloads::losingTheLastMirrorEndsWaitingDownloads()
{
    QFETCH(QString, mirror);
    QFETCH(int, streams);
    QFETCH(int, status);
    QFETCH(int, ticks);
    Session s({mirror}, streams);
    QList<FileDownloadSpecification> files;
    for (int i = 0; i < streams; ++i) {
        const QString name = QString("f%1").arg(i);
        auto stall =
            FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders, content(name, 1000));
        // Set after the route is built, so that one kind of stall serves both rows: a 200 or a 404
        // whose headers arrive and whose body does not.
        stall.status = status;
        files << planned(name, stall.body);
        s.server.setRoute(QString("/%1/%2/client/%3").arg(mirror).arg(Version).arg(name), stall);
    }
    QSignalSpy listMessages(s.mirrors(), &Mirrors::message);
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    // Every file starts, and those without a slot wait, before any answer
    // can arrive.
    task.execute();
    // The ticks must not start until a transfer has reached the server.
    QTRY_VERIFY(!s.server.requests.isEmpty());
    // Ticking by hand lets a stalled transfer run out of its allowance without the test waiting
    // that long. With 0 ticks the loop does nothing.
    for (int i = 0; i < ticks; ++i) {
        quint64 done = 0, total = 0, speed = 0;
        bool downloading = false;
        task.timeTick(done, total, speed, downloading);
    }

    QTRY_COMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QVERIFY(s.mirrors()->getMirrorList().isEmpty());
    QCOMPARE(listMessages.last()[0].toString(),
             QString("There are no (more) known working mirrors available"));
    // Also the ones that never got a slot: had they gone on waiting for one, the list could not
    // have ended.
    for (TaskSpecification* sub : task.getSubTasks())
        QCOMPARE(sub->getState(), TaskSpecification::ErrorCanceled);
}

// A disk that fills up during the downloads ends the list with a text that
// names the disk, and leaves every mirror as it was for the next attempt.
// The downloads that were running with the one that failed fail too: the
// user is told once, the log has the rest.
void TestVerifiedDownloads::fullDiskKeepsTheMirrors()
{
    // 65536 bytes hold one file of 40000 but not two, and three downloads run at once, so the disk
    // is certain to fill up.
    SmallDisk disk(64 * 1024);
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    Session s({"one", "two"}, 3);
    // Replaces the Session's own directory before the task is made, so the downloads go to the
    // small disk.
    s.configuration.tempDir = disk.path();
    QList<FileDownloadSpecification> files;
    for (int i = 0; i < 4; ++i) {
        const QString name = QString("d/f%1").arg(i);
        const QByteArray data = content(name, 40000);
        files << planned(name, data);
        // Both mirrors have good copies, so nothing but the disk can make a download fail.
        s.publish("one", files.last(), data);
        s.publish("two", files.last(), data);
    }
    DownloadFileListTaskSpecification task(&files, &s.manager, s.mirrors(), &s.configuration,
                                           nullptr, 1.0);
    QSignalSpy errors(&task, &TaskSpecification::error);
    QSignalSpy messages(&task, &TaskSpecification::message);
    QSignalSpy listMessages(s.mirrors(), &Mirrors::message);
    task.execute();
    QTRY_VERIFY(task.getState() != TaskSpecification::Running);
    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    // The user gets one error, however many downloads the full disk has ended.
    QCOMPARE(errors.size(), 1);
    QStringList failures{errors[0][0].toString()};
    for (const QList<QVariant>& m : messages)
        if (m[0].toString().startsWith("Not enough disk space"))
            failures << m[0].toString();
    // The error and at least one logged message, which shows that a download running beside the
    // first one failed for the same reason.
    QVERIFY2(failures.size() >= 2, qPrintable(failures.join('\n')));
    for (const QString& text : std::as_const(failures)) {
        // The file's number is left open, as it depends on timing which download hits the limit.
        QVERIFY2(text.startsWith("Not enough disk space to save " + disk.path() + "/d/f") &&
                     text.endsWith(" on " + disk.path() + ": No space left on device"),
                 qPrintable(text));
    }
    QCOMPARE(listMessages.size(), 0);
    for (const QString name : {"one", "two"}) {
        // No error is charged and no use is left open, so the next attempt finds both mirrors with
        // all their slots.
        QCOMPARE(s.list->errorCount(name), 0);
        QCOMPARE(s.list->useCount(name), 0);
    }
}
