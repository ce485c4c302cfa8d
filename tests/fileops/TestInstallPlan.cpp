#include "TestInstallPlan.h"

#include "ImmutableFlag.h"
#include "InstallFixture.h"
#include "SignalRecorder.h"
#include "SmallDisk.h"
#include "StartedSubTasks.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "fileops/DirCreateTaskSpecification.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileDeleteTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/FileReplaceTaskSpecification.h"
#include "fileops/InstallJournal.h"

#include <QFileInfo>
#include <QtTest>

#include <memory>
#include <optional>

using namespace treebuilder;

namespace {

// Five files touching every kind of step: a replaced file, a packed one in
// two new directory levels, a packed replaced one, one above the root in a
// new directory, and a special file.
struct FivePlan
{
    InstallFixture fx;
    QList<FileReplaceSpecification> replaceList;
    PackedPathList deleteList{"obsolete.txt"};
    // Describes the tree as the constructor leaves it. A test that adds files to the root
    // afterwards has to take a snapshot of its own.
    TreeSnapshot before;

    // With staleOldCopy set, a file already sits at _old_readme.txt, the name that readme.txt's
    // displaced copy needs, so the stage must first move it out of the way.
    explicit FivePlan(bool staleOldCopy = false)
    {
        fx.install("readme.txt", "old readme\n", 0644);
        fx.install("keep.txt", "not in the plan\n", 0644);
        fx.install("obsolete.txt", "listed for deletion\n", 0644);
        fx.install("docs/manual.txt", "old manual\n", 0600);
        fx.install("update", "old updater\n", 0755);
        if (staleOldCopy)
            fx.install("_old_readme.txt", "left by an earlier run\n", 0644);
        replaceList << fx.plain("readme.txt", "new readme\n")
                    << fx.packed("a/b/lib.dylib", varied(40000, 2))
                    << fx.packed("docs/manual.txt", varied(70000, 3))
                    << fx.plain("Frameworks/QtCore", varied(30000, 4), "bin_macosx")
                    << fx.plain("update", varied(20000, 5));
        before = fx.snapshot();
    }

    // The tree once every file is installed, before the deletion stage.
    TreeSnapshot installed() const
    {
        // Works on a copy of the earlier tree. For a replaced file the old entry is moved before
        // the new one is added under the same key; the other way round, the new entry would be the
        // one moved. A displaced copy keeps its own mode: docs/_old_manual.txt stays 0600 while
        // the new manual gets newFileMode(). The sizes and second arguments of varied() must match
        // those in the constructor, or the contents differ.
        TreeSnapshot t = before;
        const auto key = InstallFixture::key;
        t.moved(key("readme.txt"), key("_old_readme.txt"))
            .withFile(key("readme.txt"), "new readme\n", 0644)
            .withDir(key("a"), newDirMode())
            .withDir(key("a/b"), newDirMode())
            .withFile(key("a/b/lib.dylib"), varied(40000, 2), 0755)
            .moved(key("docs/manual.txt"), key("docs/_old_manual.txt"))
            .withFile(key("docs/manual.txt"), varied(70000, 3), newFileMode())
            .withDir(key("../Frameworks"), newDirMode())
            .withFile(key("../Frameworks/QtCore"), varied(30000, 4), 0755)
            .moved(key("update"), key("_old_update"))
            .withFile(key("update"), varied(20000, 5), 0755);
        return t;
    }
};

// A sub-task's line of the layout: its kind, what it works on and its weight.
QString layoutLine(const TaskSpecification* t, const QString& root)
{
    const QString weight = QString::number(t->getParentProgressRange());
    if (auto dir = qobject_cast<const DirCreateTaskSpecification*>(t))
        return "dir " + dir->getPath().mid(root.size()) + " " + weight;
    if (auto file = qobject_cast<const FileReplaceTaskSpecification*>(t))
        return "file " + file->getReplaceSpecification().fileName + " " + weight;
    if (auto del = qobject_cast<const FileDeleteTaskSpecification*>(t))
        return (del->getMustSucceed() ? "must delete " : "") + del->getPath().mid(root.size()) +
               " " + weight;
    return QString::fromLatin1(t->metaObject()->className());
}

// Leaves out the directory tasks, so that index i is the i-th file of the replace list however
// many directories had to be planned. Callers run execute() on the list first.
QList<FileReplaceTaskSpecification*> fileTasksOf(const ComposedTaskSpecification& list)
{
    QList<FileReplaceTaskSpecification*> files;
    for (TaskSpecification* t : list.getSubTasks())
        if (auto file = qobject_cast<FileReplaceTaskSpecification*>(t))
            files << file;
    return files;
}

// Calls `onFile(i, file)` as the i-th file task of `list` starts, before it
// runs.
std::unique_ptr<StartedSubTasks>
onFileTasks(ComposedTaskSpecification& list,
            std::function<void(int, FileReplaceTaskSpecification*)> onFile)
{
    auto count = std::make_shared<int>(0);
    return std::make_unique<StartedSubTasks>(
        list, StartedSubTasks::Describe(), [count, onFile](int, TaskSpecification* t) {
            if (auto file = qobject_cast<FileReplaceTaskSpecification*>(t))
                onFile((*count)++, file);
        });
}

} // namespace

void TestInstallPlan::layout_data()
{
    QTest::addColumn<QStringList>("files");   // destinations; "bin:" for the bin_macosx section
    QTest::addColumn<QStringList>("present"); // "dir P" or "file P" in the installation
    QTest::addColumn<QStringList>("subTasks");

    // clang-format off
    QTest::newRow("three in a new lib, one in an existing dir") << QStringList{"lib/a", "lib/b", "lib/c", "docs/d"} << QStringList{"dir docs"} << QStringList{"dir lib 0.1", "file lib/a 0.225", "file lib/b 0.225", "file lib/c 0.225", "file docs/d 0.225"};
    QTest::newRow("every directory exists") << QStringList{"docs/a", "b", "c"} << QStringList{"dir docs"} << QStringList{"file docs/a " + QString::number(1.0 / 3), "file b " + QString::number(1.0 / 3), "file c " + QString::number(1.0 / 3)};
    QTest::newRow("two missing below a missing parent") << QStringList{"a/c/x", "a/b/y"} << QStringList() << QStringList{"dir a/b 0.05", "dir a/c 0.05", "file a/c/x 0.45", "file a/b/y 0.45"};
    QTest::newRow("each directory once, sorted case-sensitively") << QStringList{"z/1", "a/2", "B/3", "z/4"} << QStringList() << QStringList{"dir B " + QString::number(0.1 / 3), "dir a " + QString::number(0.1 / 3), "dir z " + QString::number(0.1 / 3), "file z/1 0.225", "file a/2 0.225", "file B/3 0.225", "file z/4 0.225"};
    QTest::newRow("bin_macosx destinations lie above the root") << QStringList{"bin:Frameworks/QtCore", "bin:MacOS/x"} << QStringList() << QStringList{"dir ../Frameworks 0.1", "file Frameworks/QtCore 0.45", "file MacOS/x 0.45"};
    // The directory fails, and the file never starts.
    QTest::newRow("a file where a directory must be") << QStringList{"lib/a"} << QStringList{"file lib"} << QStringList{"dir lib 0.1"};
    // clang-format on
}

void TestInstallPlan::layout()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, present);
    QFETCH(QStringList, subTasks);

    InstallFixture fx;
    for (const QString& p : present) {
        if (p.startsWith("dir "))
            makeDir(fx.root, p.mid(4));
        else
            fx.install(p.mid(5), "in the way");
    }
    QList<FileReplaceSpecification> replaceList;
    for (const QString& f : files) {
        if (f.startsWith("bin:"))
            replaceList << fx.plain(f.mid(4), "x", "bin_macosx");
        else
            replaceList << fx.plain(f, "x");
    }
    PackedPathList deleteList;
    FileReplaceListTaskSpecification list(&replaceList, &deleteList, &fx.configuration, nullptr,
                                          0.4);
    StartedSubTasks started(list,
                            [&](const TaskSpecification* t) { return layoutLine(t, fx.root); });
    list.execute();
    QCOMPARE(list.getConcurrency(), 2);
    QVERIFY(waitForEnd(&list));
    QCOMPARE(started.layout, subTasks);
}

void TestInstallPlan::emptyReplaceList()
{
    InstallFixture fx;
    const TreeSnapshot before = fx.snapshot();
    QList<FileReplaceSpecification> replaceList;
    PackedPathList deleteList;
    FileReplaceListTaskSpecification list(&replaceList, &deleteList, &fx.configuration, nullptr,
                                          0.4);
    SignalRecorder recorder;
    recorder.watch(&list, "l");
    list.execute();
    // The commit is recorded on a thread of its own; the end comes after.
    QVERIFY(waitForEnd(&list));
    QCOMPARE(recorder.events,
             QStringList({"l:message Starting file updates", "l:progress 0.4", "l:finished"}));
    QCOMPARE(fx.snapshot(), before);
}

void TestInstallPlan::installsThePlanThenDeletes()
{
    FivePlan plan(true);
    FileReplaceListTaskSpecification replace(&plan.replaceList, &plan.deleteList,
                                             &plan.fx.configuration, nullptr, 0.4);
    SignalRecorder recorder;
    recorder.watch(&replace, "l");
    QVERIFY(runToEnd(&replace));
    QCOMPARE(replace.getState(), TaskSpecification::Finished);
    QCOMPARE(replace.getProgress(), 0.4);
    const QStringList log = messagesOf(recorder, "l");
    QCOMPARE(log.first(), "Starting file updates");
    QVERIFY(!log.contains("rolling back file updates"));
    for (const FileReplaceSpecification& file : std::as_const(plan.replaceList))
        QVERIFY(log.contains("add/replace " + file.fileName));

    // The stale copy was set aside first, so readme's displaced copy took
    // its name.
    const QStringList aside = plan.deleteList.toList().filter(".update-");
    QCOMPARE(aside.size(), 1);
    const auto key = InstallFixture::key;
    TreeSnapshot expected = plan.installed();
    expected.withFile(key(aside[0]), "left by an earlier run\n", 0644);
    QVERIFY2(plan.fx.snapshot() == expected, qPrintable(plan.fx.snapshot().diff(expected)));
    // Files finish in any order two at a time; the special file is not listed.
    QStringList deletes = maskFreshNames(plan.deleteList.toList());
    deletes.sort();
    QCOMPARE(deletes,
             QStringList({"_old_readme.txt", "docs/_old_manual.txt", "obsolete.txt", "{aside}"}));

    FileDeleteListTaskSpecification remove(&plan.deleteList, nullptr, 0.05);
    recorder.watch(&remove, "d");
    QVERIFY(runToEnd(&remove));
    QCOMPARE(remove.getState(), TaskSpecification::Finished);
    QCOMPARE(messagesOf(recorder, "d"), QStringList{"Starting file deletes"});

    expected.without(key(aside[0]))
        .without(key("_old_readme.txt"))
        .without(key("docs/_old_manual.txt"))
        .without(key("obsolete.txt"));
    const TreeSnapshot after = plan.fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
    QVERIFY(after.contains(key("_old_update")));
}

void TestInstallPlan::failureRestoresTheInstallation_data()
{
    // The text selects a branch in the test function, which compares it literally; a new row needs
    // a matching branch there.
    QTest::addColumn<QString>("fault"); // always at the third file unless noted
    QTest::addColumn<QString>("message");
    // False when the failure comes before any file task has started.
    QTest::addColumn<bool>("filesStart");

    // With the system's reason; damaged data has none.
    const QString unzipFailed =
        "Could not unzip '{session}/docs/manual.txt.gz' to '{root}docs/manual.txt'";
    const QString unzipMissing = unzipFailed + ": No such file or directory";
    // clang-format off
    QTest::newRow("download missing") << "download missing" << unzipMissing << true;
    QTest::newRow("corrupt gzip") << "corrupt" << unzipFailed << true;
    QTest::newRow("unpacked digest wrong") << "wrong digest" << "Signature check failed for {root}docs/manual.txt" << true;
    // The leftover file cannot be renamed, so manual.txt's own displacement has no free name and
    // the third file fails before its new contents matter.
    QTest::newRow("stale old copy cannot be set aside") << "stale copy immutable" << "Could not rename '{root}docs/_old_manual.txt' to '{root}docs/{aside}'" << true;
    // Here the first file sets a leftover copy aside and the third file fails. The undo must bring
    // the leftover back under its old name, with its mode 0600.
    QTest::newRow("stale old copy set aside comes back") << "download missing, stale copy" << unzipMissing << true;
    QTest::newRow("the last file fails") << "last download missing" << "Could not copy '{session}/update' to '{root}update': No such file or directory" << true;
    // Directories are created ahead of the files, so this failure leaves no "add/replace" message
    // in the log.
    QTest::newRow("a directory cannot be created") << "file in the way" << "Could not create dir '{root}zz' because it already exists and is not a dir" << false;
    // clang-format on
}

void TestInstallPlan::failureRestoresTheInstallation()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(bool, filesStart);

    FivePlan plan;
    InstallFixture& fx = plan.fx;
    FileReplaceSpecification& third = plan.replaceList[2];
    std::optional<ImmutableFlag> frozen;
    if (fault == "download missing, stale copy")
        fx.install("_old_readme.txt", "left by an earlier run\n", 0600);
    if (fault.startsWith("download missing"))
        QVERIFY(QFile::remove(fx.session + "/" + third.fileName));
    else if (fault == "corrupt")
        writeFile(fx.session, third.fileName, damaged(readFile(fx.session + "/" + third.fileName)));
    else if (fault == "wrong digest")
        third.setUnzipMd5(md5Hex("other bytes"));
    else if (fault == "stale copy immutable") {
        fx.install("docs/_old_manual.txt", "left by an earlier run\n", 0600);
        frozen.emplace(fx.root + "docs/_old_manual.txt");
        if (!frozen->isSet())
            QSKIP(qPrintable(frozen->reason()));
    } else if (fault == "last download missing")
        QVERIFY(QFile::remove(fx.session + "/update"));
    else if (fault == "file in the way") {
        fx.install("zz", "a file, not a directory");
        third = fx.plain("zz/manual.txt", "x");
    }
    const TreeSnapshot before = fx.snapshot();

    FileReplaceListTaskSpecification list(&plan.replaceList, &plan.deleteList, &fx.configuration,
                                          nullptr, 0.4);
    SignalRecorder recorder;
    recorder.watch(&list, "l");
    list.execute();
    // The undo may start only once no file is running any more.
    int runningAtRollback = -1;
    connect(&list, &TaskSpecification::message, &list, [&](const QString& text) {
        if (text != "rolling back file updates")
            return;
        runningAtRollback = 0;
        for (const FileReplaceTaskSpecification* f : fileTasksOf(list))
            runningAtRollback += f->getState() == TaskSpecification::Running;
    });
    QVERIFY(waitForEnd(&list));

    QCOMPARE(list.getState(), TaskSpecification::ErrorCanceled);
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QVERIFY(list.getRollbackList().isEmpty());

    const QStringList log = maskFreshNames(messagesOf(recorder, "l"));
    message.replace("{root}", fx.root).replace("{session}", fx.session);
    QVERIFY2(log.contains(message), qPrintable(log.join('\n')));
    QCOMPARE(log.last(), "rolling back file updates");
    QCOMPARE(log.count("rolling back file updates"), 1);
    QVERIFY(!log.join('\n').contains("warning:"));
    QCOMPARE(log.filter("add/replace ").isEmpty(), !filesStart);
    QCOMPARE(runningAtRollback, 0);
}

// Two files written at once into a directory on a disk too small for
// either: both fail, the user gets one error naming the disk, the log both
// failures, and everything is undone.
void TestInstallPlan::fullDiskIsReportedOnce()
{
    InstallFixture fx;
    makeDir(fx.root, "media");
    SmallDisk disk(64 * 1024, fx.root + "media");
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    fx.install("media/a.bin", "old a\n");
    QList<FileReplaceSpecification> replaceList{fx.plain("media/a.bin", varied(300000, 1)),
                                                fx.plain("media/b.bin", varied(300000, 2))};
    PackedPathList deleteList;
    const TreeSnapshot before = fx.snapshot();

    FileReplaceListTaskSpecification list(&replaceList, &deleteList, &fx.configuration, nullptr,
                                          1.0);
    SignalRecorder recorder;
    recorder.watch(&list, "l");
    QVERIFY(runToEnd(&list));

    QCOMPARE(list.getState(), TaskSpecification::ErrorCanceled);
    const QString full = "Not enough disk space to install " + fx.root + "media/%1 on " +
                         disk.path() + ": No space left on device";
    const QStringList errors = recorder.events.filter(QRegularExpression("^l:error "));
    QCOMPARE(errors.size(), 1);
    const QStringList log = messagesOf(recorder, "l");
    for (const QString name : {"a.bin", "b.bin"}) {
        const QString text = full.arg(name);
        QVERIFY2(errors.contains("l:error " + text) || log.contains(text),
                 qPrintable(recorder.events.join('\n')));
    }
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

void TestInstallPlan::undoWarningsWhenTheTreeWasTouched()
{
    FivePlan plan;
    InstallFixture& fx = plan.fx;
    QVERIFY(QFile::remove(fx.session + "/" + plan.replaceList[2].fileName));
    TreeSnapshot expected = plan.before;
    expected.without(fx.key("readme.txt"))
        .withDir(fx.key("a"), newDirMode())
        .withDir(fx.key("a/b"), newDirMode())
        .withFile(fx.key("a/b/foreign"), "foreign", newFileMode());

    FileReplaceListTaskSpecification list(&plan.replaceList, &plan.deleteList, &fx.configuration,
                                          nullptr, 0.4);
    SignalRecorder recorder;
    recorder.watch(&list, "l");
    // Outside changes once the first two files are in: readme's displaced
    // copy disappears, and a foreign file lands in a created directory.
    const auto watch = onFileTasks(list, [&](int i, FileReplaceTaskSpecification* file) {
        if (i == 0)
            connect(file, &TaskSpecification::finished, &list,
                    [&] { QVERIFY(QFile::remove(fx.root + "_old_readme.txt")); });
        else if (i == 1)
            connect(file, &TaskSpecification::finished, &list,
                    [&] { writeFile(fx.root, "a/b/foreign", "foreign"); });
    });
    list.execute();
    QVERIFY(waitForEnd(&list));

    QCOMPARE(list.getState(), TaskSpecification::ErrorCanceled);
    QStringList warnings = messagesOf(recorder, "l").filter("warning:");
    warnings.sort();
    QCOMPARE(warnings, QStringList({"warning: rollback create dir " + fx.root + "a failed",
                                    "warning: rollback create dir " + fx.root + "a/b failed",
                                    "warning: rollback rename " + fx.root + "readme.txt to " +
                                        fx.root + "_old_readme.txt failed"}));
    // What could not be undone stays in the journal for the next start.
    // (The two directories; the displaced copy that went is no step left.)
    QCOMPARE(InstallJournal::read(fx.root).activeSteps.size(), 2);
    TreeSnapshot after = fx.snapshot();
    after.without(InstallFixture::key(InstallJournal::FileName));
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestInstallPlan::userCancel_data()
{
    QTest::addColumn<QString>("when");
    // True where the cancel comes too late to stop anything, so that the installation stands.
    QTest::addColumn<bool>("completes");

    QTest::newRow("as the first file starts") << "start 1" << false;
    QTest::newRow("as the third file starts") << "start 3" << false;
    QTest::newRow("as the last file starts") << "start 5" << false;
    QTest::newRow("once every file has finished") << "all finished" << true;
}

void TestInstallPlan::userCancel()
{
    QFETCH(QString, when);
    QFETCH(bool, completes);

    FivePlan plan;
    FileReplaceListTaskSpecification list(&plan.replaceList, &plan.deleteList,
                                          &plan.fx.configuration, nullptr, 0.4);
    SignalRecorder recorder;
    recorder.watch(&list, "l");
    bool canceled = false;
    int started = 0;
    int finished = 0;
    const auto watch = onFileTasks(list, [&](int i, FileReplaceTaskSpecification* file) {
        ++started;
        if (when.startsWith("start ") && i == when.mid(6).toInt() - 1) {
            // Queued from the file's first message, so the cancel arrives
            // while that file is under way and the one before it may still
            // be running.
            connect(
                file, &TaskSpecification::message, &list,
                [&] {
                    if (!canceled)
                        list.userCanceled();
                    canceled = true;
                },
                Qt::QueuedConnection);
        } else if (!when.startsWith("start ")) {
            connect(file, &TaskSpecification::finished, &list, [&] {
                if (++finished < 5)
                    return;
                canceled = true;
                list.userCanceled();
            });
        }
    });
    list.execute();
    QVERIFY(waitForEnd(&list));
    QVERIFY(canceled);
    QCOMPARE_LE(started, 5);

    QCOMPARE(list.getState(),
             completes ? TaskSpecification::Finished : TaskSpecification::UserCanceled);
    const QStringList log = messagesOf(recorder, "l");
    QCOMPARE(log.contains("rolling back file updates"), !completes);
    QVERIFY(!log.join('\n').contains("warning:"));
    const TreeSnapshot expected = completes ? plan.installed() : plan.before;
    const TreeSnapshot after = plan.fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestInstallPlan::resetAfterSuccessKeepsTheInstallation()
{
    FivePlan plan;
    FileReplaceListTaskSpecification list(&plan.replaceList, &plan.deleteList,
                                          &plan.fx.configuration, nullptr, 0.4);
    QVERIFY(runToEnd(&list));
    QCOMPARE(list.getState(), TaskSpecification::Finished);
    const TreeSnapshot installed = plan.installed();
    QVERIFY2(plan.fx.snapshot() == installed, qPrintable(plan.fx.snapshot().diff(installed)));

    // Nothing may undo a completed installation, least of all after its
    // displaced copies have been deleted.
    FileDeleteListTaskSpecification remove(&plan.deleteList, nullptr, 0.05);
    QVERIFY(runToEnd(&remove));
    // Taken after the deletions, because by now the tree no longer matches installed(): the
    // displaced copies are gone.
    const TreeSnapshot done = plan.fx.snapshot();
    list.reset();
    // The task can be started afresh, although the tree keeps the result of its first run.
    QCOMPARE(list.getState(), TaskSpecification::NotStarted);
    const TreeSnapshot after = plan.fx.snapshot();
    QVERIFY2(after == done, qPrintable(after.diff(done)));
}

void TestInstallPlan::deletionIsBestEffort()
{
    InstallFixture fx;
    fx.install("gone.txt", "obsolete");
    fx.install("../Frameworks/_old_QtCore", "displaced");
    makeDir(fx.root, "adir");
    TreeSnapshot expected = fx.snapshot();
    expected.without(fx.key("gone.txt")).without(fx.key("../Frameworks/_old_QtCore"));

    PackedPathList deleteList{"missing.txt", "gone.txt", "adir"};
    FileDeleteListTaskSpecification remove(&deleteList, nullptr, 0.05);
    // Read when the stage starts, not when it is made.
    deleteList << "../Frameworks/_old_QtCore";
    SignalRecorder recorder;
    recorder.watch(&remove, "d");
    StartedSubTasks started(remove,
                            [&](const TaskSpecification* t) { return layoutLine(t, fx.root); });
    remove.execute();
    QVERIFY(waitForEnd(&remove));
    QCOMPARE(started.layout, QStringList({"missing.txt 0.25", "gone.txt 0.25", "adir 0.25",
                                          "../Frameworks/_old_QtCore 0.25"}));

    QCOMPARE(remove.getState(), TaskSpecification::Finished);
    QCOMPARE(remove.getProgress(), 0.05);
    QCOMPARE(messagesOf(recorder, "d"), QStringList{"Starting file deletes"});
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestInstallPlan::emptyDeleteList()
{
    PackedPathList deleteList;
    FileDeleteListTaskSpecification remove(&deleteList, nullptr, 0.05);
    SignalRecorder recorder;
    recorder.watch(&remove, "d");
    remove.execute();
    QCOMPARE(recorder.events,
             QStringList({"d:message Starting file deletes", "d:progress 0.05", "d:finished"}));
}

void TestInstallPlan::cancelStopsTheDeletions()
{
    // Several deletions run at once; a cancel lets those end and starts no
    // more.
    InstallFixture fx;
    const int count = 3 * FileDeleteListTaskSpecification::Concurrency;
    PackedPathList deleteList;
    for (int i = 0; i < count; ++i) {
        deleteList << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        fx.install(deleteList.last(), "bytes");
    }
    FileDeleteListTaskSpecification remove(&deleteList, nullptr, 1.0);
    StartedSubTasks started(remove, {}, [&](int i, TaskSpecification* t) {
        if (i == 0)
            connect(t, &TaskSpecification::finished, &remove, [&] { remove.userCanceled(); });
    });
    remove.execute();
    QVERIFY(waitForEnd(&remove));

    QCOMPARE(remove.getState(), TaskSpecification::UserCanceled);
    QVERIFY(!QFileInfo::exists(fx.root + deleteList.first()));
    int left = 0;
    for (const QString& name : deleteList)
        left += QFileInfo::exists(fx.root + name) ? 1 : 0;
    QVERIFY2(left >= count - FileDeleteListTaskSpecification::Concurrency - 1,
             qPrintable(QString::number(left)));
    QVERIFY(QFileInfo::exists(fx.root + deleteList.last()));
}
