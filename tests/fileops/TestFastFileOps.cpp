#include "TestFastFileOps.h"

#include "InstallFixture.h"
#include "RootOverride.h"
#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "fileops/DirCreateTaskSpecification.h"
#include "fileops/FileDeleteTaskSpecification.h"
#include "fileops/FileRenameTaskSpecification.h"
#include "fileops/RollbackDataList.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace treebuilder;

namespace {

const QString NoSuchRelative = QStringLiteral("no-such-dir");
const QString TooLong = QString(300, QLatin1Char('n'));

// What a quick task emits: on success its full weight and finished, on
// failure exactly one message and canceled, all before execute() returns.
QStringList endEvents(const QString& message, double weight)
{
    if (message.isEmpty())
        return {"t:progress " + QString::number(weight), "t:finished"};
    return {"t:message " + message, "t:canceled"};
}

QStringList journalPaths(const RollbackDataList& journal, const QString& base)
{
    QStringList paths;
    for (const RollbackData& r : journal.toList())
        paths << QString::number(r.operation) + " " + r.previousPath.mid(base.size()) + " " +
                     r.path.mid(base.size());
    return paths;
}

} // namespace

void TestFastFileOps::createDir_data()
{
    QTest::addColumn<QStringList>("setup"); // "file P", "dir P" or "link P T"
    QTest::addColumn<QString>("dir");       // below the tree unless it starts with '!'
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QString>("message"); // {d}: the tree's root

    // clang-format off
    QTest::newRow("existing directory") << QStringList{"dir x"} << "x" << QStringList() << "";
    QTest::newRow("missing parents, outermost first") << QStringList{"dir x"} << "x/y/z" << QStringList{"x/y", "x/y/z"} << "";
    QTest::newRow("trailing slash") << QStringList() << "x/y/" << QStringList{"x", "x/y"} << "";
    QTest::newRow("a file in its place") << QStringList{"file x"} << "x" << QStringList() << "Could not create dir '{d}/x' because it already exists and is not a dir";
    QTest::newRow("a file as an ancestor") << QStringList{"file x"} << "x/y/z" << QStringList() << "unable to create dir {d}/x/y";
    QTest::newRow("fails after creating parents: they stay recorded") << QStringList{"dir x"} << "x/new/" + TooLong << QStringList{"x/new"} << "unable to create dir {d}/x/new/" + TooLong;
    QTest::newRow("a link to a directory in its place") << QStringList{"dir real", "link x real"} << "x" << QStringList() << "Could not create dir '{d}/x' because it already exists and is not a dir";
    QTest::newRow("a link as an ancestor: nothing made where it leads") << QStringList{"dir real", "link x real"} << "x/y" << QStringList() << "unable to create dir {d}/x/y";
    QTest::newRow("bare relative name") << QStringList() << "!" + NoSuchRelative << QStringList() << "Could not create dir " + NoSuchRelative;
    QTest::newRow("relative name, reported as asked for") << QStringList() << "!" + NoSuchRelative + "/sub" << QStringList() << "Could not create dir " + NoSuchRelative + "/sub";
    // clang-format on
}

void TestFastFileOps::createDir()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, dir);
    QFETCH(QStringList, created);
    QFETCH(QString, message);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    for (const QString& line : setup) {
        const QStringList w = line.split(' ');
        if (w[0] == "file")
            writeFile(d, w[1], "x");
        else if (w[0] == "dir")
            makeDir(d, w[1]);
        else
            makeLink(d, w[1], w[2]);
    }
    TreeSnapshot expected = TreeSnapshot::take(d);
    const RootOverride asRoot(d);
    const QString path = dir.startsWith('!') ? dir.mid(1) : d + "/" + dir;
    // Relative names resolve in the row's own empty directory.
    const QString workingDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(d));
    const auto restore = qScopeGuard([&workingDir] { QDir::setCurrent(workingDir); });

    RollbackDataList journal;
    DirCreateTaskSpecification task(path, &journal, nullptr, 0.5);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    task.execute();

    message.replace("{d}", d);
    QCOMPARE(recorder.events, endEvents(message, 0.5));
    QCOMPARE(task.getState(),
             message.isEmpty() ? TaskSpecification::Finished : TaskSpecification::ErrorCanceled);
    QStringList recorded;
    for (const RollbackData& r : journal.toList()) {
        QCOMPARE(r.operation, RollbackData::CreateDir);
        recorded << r.path.mid(d.size() + 1);
    }
    QCOMPARE(recorded, created);
    for (const QString& c : created)
        expected.withDir(c, newDirMode());
    const TreeSnapshot after = TreeSnapshot::take(d);
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestFastFileOps::deleteFile_data()
{
    QTest::addColumn<QString>("present"); // "file", "dir", "none", "link" or "linked dir"
    QTest::addColumn<bool>("mustSucceed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("gone");

    // clang-format off
    QTest::newRow("existing file, must succeed") << "file" << true << true << true;
    QTest::newRow("existing file, best effort") << "file" << false << true << true;
    QTest::newRow("missing file, must succeed") << "none" << true << false << true;
    QTest::newRow("missing file, best effort") << "none" << false << true << true;
    QTest::newRow("directory, must succeed") << "dir" << true << false << false;
    QTest::newRow("directory, best effort") << "dir" << false << true << false;
    QTest::newRow("a link goes, what it points to stays") << "link" << true << true << true;
    QTest::newRow("below a linked directory: nothing removed") << "linked dir" << true << false << false;
    // clang-format on
}

void TestFastFileOps::deleteFile()
{
    QFETCH(QString, present);
    QFETCH(bool, mustSucceed);
    QFETCH(bool, ok);
    QFETCH(bool, gone);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    QString relative = "f";
    if (present == "file") {
        writeFile(d, "f", "bytes");
    } else if (present == "dir") {
        makeDir(d, "f");
    } else if (present == "link") {
        writeFile(d, "kept", "bytes");
        makeLink(d, "f", "kept");
    } else if (present == "linked dir") {
        writeFile(d, "real/f", "bytes");
        makeLink(d, "l", "real");
        relative = "l/f";
    }
    TreeSnapshot expected = TreeSnapshot::take(d);
    if (gone)
        expected.without(relative);
    const QString path = d + "/" + relative;
    const RootOverride asRoot(d);

    FileDeleteTaskSpecification task(mustSucceed, path, nullptr, 0.1);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    QVERIFY(runToEnd(&task));

    QCOMPARE(recorder.events, endEvents(ok ? "" : "Could not delete '" + path + "'", 0.1));
    const TreeSnapshot after = TreeSnapshot::take(d);
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestFastFileOps::rename_data()
{
    QTest::addColumn<QString>("source"); // "file", "none" or "in linked dir"
    QTest::addColumn<QString>("target"); // "none", "file" or "dangling link"
    QTest::addColumn<bool>("ok");

    // clang-format off
    QTest::newRow("moves the file") << "file" << "none" << true;
    QTest::newRow("existing target: both untouched") << "file" << "file" << false;
    QTest::newRow("missing source") << "none" << "none" << false;
    QTest::newRow("dangling link at the target: nothing written through it") << "file" << "dangling link" << false;
    QTest::newRow("a link in place of the directory: refused") << "in linked dir" << "none" << false;
    // clang-format on
}

void TestFastFileOps::rename()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, ok);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    makeDir(d, "lib");
    if (source == "file")
        writeFile(d, "lib/a", "installed", 0640);
    if (target == "file")
        writeFile(d, "lib/_old_a", "stale", 0600);
    else if (target == "dangling link")
        makeLink(d, "lib/_old_a", "../written-through");
    const QString dir = source == "in linked dir" ? "linked" : "lib";
    if (source == "in linked dir") {
        writeFile(d, "lib/a", "installed", 0640);
        makeLink(d, "linked", "lib");
    }
    TreeSnapshot expected = TreeSnapshot::take(d);
    const RootOverride asRoot(d);

    const QString from = d + "/" + dir + "/a", to = d + "/" + dir + "/_old_a";
    RollbackDataList journal;
    FileRenameTaskSpecification task(from, to, &journal, nullptr, 0.1);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    task.execute();

    QCOMPARE(recorder.events,
             endEvents(ok ? "" : "Could not rename '" + from + "' to '" + to + "'", 0.1));
    QCOMPARE(journalPaths(journal, d), ok ? QStringList{"0 /lib/a /lib/_old_a"} : QStringList());
    if (ok)
        expected.moved("lib/a", "lib/_old_a");
    const TreeSnapshot after = TreeSnapshot::take(d);
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestFastFileOps::nullJournalRecordsNothing()
{
    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    writeFile(d, "a", "bytes");

    DirCreateTaskSpecification mkdir(d + "/x/y", nullptr, nullptr, 1.0);
    mkdir.execute();
    QCOMPARE(mkdir.getState(), TaskSpecification::Finished);
    QVERIFY(QFileInfo(d + "/x/y").isDir());

    FileRenameTaskSpecification rename(d + "/a", d + "/x/y/a", nullptr, nullptr, 1.0);
    rename.execute();
    QCOMPARE(rename.getState(), TaskSpecification::Finished);
    QCOMPARE(readFile(d + "/x/y/a"), QByteArray("bytes"));
}
