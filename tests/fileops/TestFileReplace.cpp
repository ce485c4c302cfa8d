#include "TestFileReplace.h"

#include "ImmutableFlag.h"
#include "InstallFixture.h"
#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "fileops/FileReplaceTaskSpecification.h"
#include "fileops/RollbackDataList.h"

#include <QFileInfo>
#include <QtTest>

#include <optional>

using namespace treebuilder;

namespace {

const QByteArray OldBytes = "the installed version\n";
const QByteArray NewBytes = varied(50000, 7);

// One string per sub task, class name and share of progress, such as "FileCopyTaskSpecification
// 0.9". QString::number() rounds to six significant digits, so tiny floating-point errors in the
// shares do not show.
QStringList layoutOf(const ComposedTaskSpecification& task)
{
    QStringList layout;
    for (const TaskSpecification* t : task.getSubTasks())
        layout << QString::fromLatin1(t->metaObject()->className()) + " " +
                      QString::number(t->getParentProgressRange());
    return layout;
}

// Gives docs for docs/readme.txt and a null string for a name without a slash, such as update.
QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

void TestFileReplace::layouts_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("staleOldCopy");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<QStringList>("subTasks");
    QTest::addColumn<QStringList>("journal");

    const QString ren = "FileRenameTaskSpecification ", copy = "FileCopyTaskSpecification ",
                  unzip = "FileUnzipTaskSpecification ", check = "CheckSignatureTaskSpecification ";
    const QStringList created{"create lib/a.dylib"};
    // In the order of execution: the old file has to leave its name before the new one is created
    // there, so an undo must go through the records backwards.
    const QStringList replaced{"rename lib/a.dylib -> lib/_old_a.dylib", "create lib/a.dylib"};
    // Set aside under a fresh name, journalled, rather than deleted.
    const QStringList setAside = QStringList{"rename lib/_old_a.dylib -> lib/{aside}"} + replaced;

    // clang-format off
    QTest::newRow("new, plain") << false << false << false << QStringList{copy + "1"} << created;
    QTest::newRow("new, packed") << false << false << true << QStringList{unzip + "0.8", check + "0.2"} << created;
    QTest::newRow("replaced, plain") << true << false << false << QStringList{ren + "0.1", copy + "0.9"} << replaced;
    QTest::newRow("replaced, packed") << true << false << true << QStringList{ren + "0.1", unzip + "0.7", check + "0.2"} << replaced;
    QTest::newRow("replaced, plain, stale old copy") << true << true << false << QStringList{ren + "0.1", ren + "0.1", copy + "0.8"} << setAside;
    QTest::newRow("replaced, packed, stale old copy") << true << true << true << QStringList{ren + "0.1", ren + "0.1", unzip + "0.6", check + "0.2"} << setAside;
    QTest::newRow("new, stale old copy not looked at") << false << true << false << QStringList{copy + "1"} << created;
    // clang-format on
}

void TestFileReplace::layouts()
{
    QFETCH(bool, installed);
    QFETCH(bool, staleOldCopy);
    QFETCH(bool, packed);
    QFETCH(QStringList, subTasks);
    QFETCH(QStringList, journal);

    InstallFixture fx;
    makeDir(fx.root, "lib");
    if (installed)
        fx.install("lib/a.dylib", OldBytes, 0644);
    if (staleOldCopy)
        fx.install("lib/_old_a.dylib", "left by an earlier run", 0600);
    const FileReplaceSpecification file =
        packed ? fx.packed("lib/a.dylib", NewBytes) : fx.plain("lib/a.dylib", NewBytes);
    TreeSnapshot expected = fx.snapshot();

    PackedPathList deleteList{"obsolete"};
    RollbackDataList plan;
    plan.add(RollbackData(RollbackData::CreateDir, fx.root + "lib"));
    FileReplaceTaskSpecification task(file, &deleteList, &plan, &fx.configuration, nullptr, 0.25);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    task.execute();
    QCOMPARE(layoutOf(task), subTasks);
    QCOMPARE(task.getConcurrency(), 1);
    QVERIFY(waitForEnd(&task));

    QCOMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(task.getProgress(), 0.25);
    QCOMPARE(messagesOf(recorder, "t"), QStringList{"add/replace " + file.fileName});
    // Appended after the plan's own records, in the order the steps were done.
    QCOMPARE(maskFreshNames(fx.describe(plan)), QStringList{"mkdir lib"} + journal);
    QVERIFY(task.getRollbackList().isEmpty());
    QStringList deletes{"obsolete"};
    if (installed && staleOldCopy)
        deletes << "lib/{aside}";
    if (installed)
        deletes << "lib/_old_a.dylib";
    QCOMPARE(maskFreshNames(deleteList.toList()), deletes);

    if (installed && staleOldCopy)
        expected.moved(fx.key("lib/_old_a.dylib"), fx.key(task.getStaleCopyAside()));
    if (installed)
        expected.moved(fx.key("lib/a.dylib"), fx.key("lib/_old_a.dylib"));
    expected.withFile(fx.key("lib/a.dylib"), NewBytes, 0755);
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

// Rows on how section and file name decide the target path, the final mode and the delete list. A
// copied file keeps the download's mode and an unpacked one gets a new file's default, unless its
// name marks it as executable, which gives 0755. An empty delete list has two causes: nothing was
// installed, or the name is special.
void TestFileReplace::namesDecideModeAndDeletion_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("target"); // relative to the installation root
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("deleteList");

    const int copied = 0640; // the download's mode, which a copy keeps
    // clang-format off
    QTest::newRow("client executable in a subdirectory") << "client" << "bin/vedizidav_ura" << false << false << "bin/vedizidav_ura" << 0755 << QStringList();
    // The old copy is still made, and the expected tree contains it; only its entry in the delete
    // list is left out.
    QTest::newRow("update: special, its old copy stays unlisted") << "client" << "update" << false << true << "update" << 0755 << QStringList();
    QTest::newRow("libQtCore.so.4: special, not executable") << "client" << "libQtCore.so.4" << false << true << "libQtCore.so.4" << copied << QStringList();
    QTest::newRow("Update in other case: neither") << "client" << "Update" << false << true << "Update" << copied << QStringList{"_old_Update"};
    QTest::newRow("readme.txt keeps the copy's mode") << "client" << "docs/readme.txt" << false << true << "docs/readme.txt" << copied << QStringList{"docs/_old_readme.txt"};
    QTest::newRow("libx.dylib") << "client" << "lib/libx.dylib" << false << false << "lib/libx.dylib" << 0755 << QStringList();
    QTest::newRow("libx.1.dylib: suffix after the first dot is 1.dylib") << "client" << "lib/libx.1.dylib" << false << false << "lib/libx.1.dylib" << copied << QStringList();
    QTest::newRow("QtCore inside a framework") << "client" << "QtCore.framework/Versions/4/QtCore" << false << false << "QtCore.framework/Versions/4/QtCore" << 0755 << QStringList();
    QTest::newRow("unpacked text: a plain new file's mode") << "client" << "docs/manual.txt" << true << true << "docs/manual.txt" << newFileMode() << QStringList{"docs/_old_manual.txt"};
    QTest::newRow("unpacked dylib") << "client" << "lib/libz.dylib" << true << false << "lib/libz.dylib" << 0755 << QStringList();
    QTest::newRow("bin_macosx: above the root, listed with its ../") << "bin_macosx" << "Frameworks/QtGui" << false << true << "../Frameworks/QtGui" << 0755 << QStringList{"../Frameworks/_old_QtGui"};
    QTest::newRow("Bin_macosx is an ordinary section") << "Bin_macosx" << "Frameworks/QtGui" << false << true << "Frameworks/QtGui" << 0755 << QStringList{"Frameworks/_old_QtGui"};
    // clang-format on
}

void TestFileReplace::namesDecideModeAndDeletion()
{
    QFETCH(QString, section);
    QFETCH(QString, destination);
    QFETCH(bool, packed);
    QFETCH(bool, installed);
    QFETCH(QString, target);
    QFETCH(int, mode);
    QFETCH(QStringList, deleteList);

    InstallFixture fx;
    const FileReplaceSpecification file = packed ? fx.packed(destination, NewBytes, section)
                                                 : fx.plain(destination, NewBytes, section, 0640);
    QCOMPARE(file.destFileName(QString()), target);
    makeDir(fx.root, parentOf(target));
    if (installed)
        fx.install(target, OldBytes, 0644);
    TreeSnapshot expected = fx.snapshot();

    PackedPathList deletes;
    RollbackDataList plan;
    FileReplaceTaskSpecification task(file, &deletes, &plan, &fx.configuration, nullptr, 1.0);
    QVERIFY(runToEnd(&task));
    QCOMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(deletes.toList(), deleteList);

    if (installed)
        expected.moved(fx.key(target), fx.key(file.oldDestFileName()));
    expected.withFile(fx.key(target), NewBytes, mode);
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

// The faults hit different steps: the rename of the stale copy, the copying or unpacking, and the
// check after it. The undo therefore has between zero and three finished steps to take back, three
// being both renames and the unpacking when the digest is wrong and a stale copy was present.
void TestFileReplace::failureUndoesTheFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("staleOldCopy");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<QString>("message"); // {root} ends with "/"; {session} does not

    // With the system's reason; damaged data has none.
    const QString copyFailed =
        "Could not copy '{session}/lib/a.dylib' to '{root}lib/a.dylib': No such file or directory";
    const QString unzipFailed = "Could not unzip '{session}/lib/a.dylib.gz' to '{root}lib/a.dylib'";
    const QString checkFailed = "Signature check failed for {root}lib/a.dylib";

    // clang-format off
    QTest::newRow("stale old copy cannot be set aside") << "stale copy immutable" << true << true << false << "Could not rename '{root}lib/_old_a.dylib' to '{root}lib/{aside}'";
    QTest::newRow("new file, download missing") << "download missing" << false << false << false << copyFailed;
    QTest::newRow("replaced, download missing") << "download missing" << true << false << false << copyFailed;
    QTest::newRow("replaced, corrupt gzip") << "corrupt" << true << false << true << unzipFailed;
    QTest::newRow("replaced, unpacked digest wrong") << "wrong digest" << true << false << true << checkFailed;
    QTest::newRow("new, unpacked digest wrong") << "wrong digest" << false << false << true << checkFailed;
    QTest::newRow("stale old copy set aside on the way comes back") << "download missing" << true << true << false << copyFailed;
    QTest::newRow("stale old copy comes back after a failed check") << "wrong digest" << true << true << true << checkFailed;
    // clang-format on
}

void TestFileReplace::failureUndoesTheFile()
{
    QFETCH(QString, fault);
    QFETCH(bool, installed);
    QFETCH(bool, staleOldCopy);
    QFETCH(bool, packed);
    QFETCH(QString, message);

    InstallFixture fx;
    makeDir(fx.root, "lib");
    if (installed)
        fx.install("lib/a.dylib", OldBytes, 0644);
    FileReplaceSpecification file =
        packed ? fx.packed("lib/a.dylib", NewBytes) : fx.plain("lib/a.dylib", NewBytes);
    if (staleOldCopy)
        fx.install("lib/_old_a.dylib", "left by an earlier run", 0600);
    std::optional<ImmutableFlag> frozen;
    if (fault == "stale copy immutable") {
        frozen.emplace(fx.root + "lib/_old_a.dylib");
        if (!frozen->isSet())
            QSKIP(qPrintable(frozen->reason()));
    }
    if (fault == "download missing")
        QVERIFY(QFile::remove(fx.session + "/" + file.fileName));
    else if (fault == "corrupt")
        writeFile(fx.session, file.fileName, damaged(gzip(NewBytes)));
    else if (fault == "wrong digest")
        file.setUnzipMd5(md5Hex("other bytes"));
    const TreeSnapshot expected = fx.snapshot();

    PackedPathList deletes;
    RollbackDataList plan;
    FileReplaceTaskSpecification task(file, &deletes, &plan, &fx.configuration, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    QVERIFY(runToEnd(&task));

    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    message.replace("{root}", fx.root).replace("{session}", fx.session);
    QCOMPARE(maskFreshNames(messagesOf(recorder, "t")),
             QStringList({"add/replace " + file.fileName, message}));
    QVERIFY(!recorder.events.join('\n').contains(":error "));
    QVERIFY(plan.isEmpty());
    QVERIFY(task.getRollbackList().isEmpty());
    QVERIFY(deletes.isEmpty());
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestFileReplace::undoWarnedWhenTheOldCopyVanished()
{
    InstallFixture fx;
    fx.install("lib/a.dylib", OldBytes, 0644);
    FileReplaceSpecification file = fx.packed("lib/a.dylib", NewBytes);
    file.setUnzipMd5(md5Hex("other bytes"));
    TreeSnapshot expected = fx.snapshot();
    expected.without(fx.key("lib/a.dylib"));

    RollbackDataList plan;
    FileReplaceTaskSpecification task(file, nullptr, &plan, &fx.configuration, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    task.execute();
    // Something outside removes the moved-aside copy once the new file is
    // unpacked; the check then fails and the copy cannot be moved back.
    QCOMPARE(task.getSubTasks().size(), 3);
    connect(task.getSubTasks()[1], &TaskSpecification::finished, &task,
            [&] { QVERIFY(QFile::remove(task.oldPath())); });
    QVERIFY(waitForEnd(&task));

    QCOMPARE(task.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(messagesOf(recorder, "t"),
             QStringList({"add/replace lib/a.dylib.gz",
                          "Signature check failed for " + fx.root + "lib/a.dylib",
                          "warning: rollback rename " + fx.root + "lib/a.dylib to " + fx.root +
                              "lib/_old_a.dylib failed"}));
    QVERIFY(plan.isEmpty());
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

// A cancel takes effect only on steps not yet started. A plain file has just the rename and the
// copy, so a cancel during the copy finds nothing to stop and the task finishes. A packed file
// still has its check to come, so the same cancel undoes the replacement.
void TestFileReplace::userCancel_data()
{
    QTest::addColumn<bool>("packed");
    QTest::addColumn<bool>("afterRename"); // else at once after execute()
    QTest::addColumn<bool>("completes");

    QTest::newRow("before any step") << false << false << false;
    QTest::newRow("before any step, packed") << true << false << false;
    QTest::newRow("while the copy runs: nothing was left pending") << false << true << true;
    QTest::newRow("while unpacking, the check pending: undone") << true << true << false;
}

void TestFileReplace::userCancel()
{
    QFETCH(bool, packed);
    QFETCH(bool, afterRename);
    QFETCH(bool, completes);

    InstallFixture fx;
    fx.install("lib/a.dylib", OldBytes, 0644);
    const FileReplaceSpecification file =
        packed ? fx.packed("lib/a.dylib", NewBytes) : fx.plain("lib/a.dylib", NewBytes);
    TreeSnapshot expected = fx.snapshot();
    if (completes) {
        expected.moved(fx.key("lib/a.dylib"), fx.key("lib/_old_a.dylib"));
        expected.withFile(fx.key("lib/a.dylib"), NewBytes, 0755);
    }

    PackedPathList deletes;
    RollbackDataList plan;
    FileReplaceTaskSpecification task(file, &deletes, &plan, &fx.configuration, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    task.execute();
    TaskSpecification::TaskState stepAtCancel = TaskSpecification::NotStarted;
    if (afterRename) {
        // Queued: delivered after the parent has started the next step.
        TaskSpecification* next = task.getSubTasks()[1];
        connect(
            task.getSubTasks()[0], &TaskSpecification::finished, &task,
            [&task, next, &stepAtCancel] {
                stepAtCancel = next->getState();
                task.userCanceled();
            },
            Qt::QueuedConnection);
    } else {
        task.userCanceled();
    }
    QVERIFY(waitForEnd(&task));

    if (afterRename)
        QCOMPARE(stepAtCancel, TaskSpecification::Running);
    QCOMPARE(task.getState(),
             completes ? TaskSpecification::Finished : TaskSpecification::UserCanceled);
    QCOMPARE(messagesOf(recorder, "t"), QStringList{"add/replace " + file.fileName});
    QCOMPARE(plan.isEmpty(), !completes);
    QCOMPARE(deletes.toList(), completes ? QStringList{"lib/_old_a.dylib"} : QStringList());
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

// Resetting a finished task returns it to NotStarted without undoing the replacement; the tree and
// the journal stay as they were.
void TestFileReplace::resetAfterSuccessKeepsTheFile()
{
    InstallFixture fx;
    fx.install("lib/a.dylib", OldBytes, 0644);
    const FileReplaceSpecification file = fx.plain("lib/a.dylib", NewBytes);

    RollbackDataList plan;
    FileReplaceTaskSpecification task(file, nullptr, &plan, &fx.configuration, nullptr, 1.0);
    QVERIFY(runToEnd(&task));
    QCOMPARE(task.getState(), TaskSpecification::Finished);
    const TreeSnapshot installed = fx.snapshot();

    // The plan's journal alone answers for the installed file now.
    SignalRecorder recorder;
    // Attached only after the run, so the list of messages must be empty unless reset() itself
    // sends one.
    recorder.watch(&task, "t");
    task.reset();
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);
    QCOMPARE(messagesOf(recorder, "t"), QStringList());
    const TreeSnapshot after = fx.snapshot();
    QVERIFY2(after == installed, qPrintable(after.diff(installed)));
    QCOMPARE(fx.describe(plan),
             QStringList({"rename lib/a.dylib -> lib/_old_a.dylib", "create lib/a.dylib"}));
}

// A mode change made through a link would reach a file outside the root. The link's target must
// keep 0600, while the plain file beside it goes from 0644 to 0755, which shows that the call does
// take effect.
void TestFileReplace::executableModeNeverFollowsALink()
{
    InstallFixture fx;
    writeFile(fx.dir.path(), "outside/secret", "not to be made executable", 0600);
    makeLink(fx.root, "libx.dylib", fx.dir.path() + "/outside/secret");
    fx.install("liby.dylib", "installed", 0644);

    FileReplaceTaskSpecification::makeSingleFileExecutable(fx.root + "libx.dylib");
    FileReplaceTaskSpecification::makeSingleFileExecutable(fx.root + "liby.dylib");
    QCOMPARE(fileMode(fx.dir.path() + "/outside/secret"), 0600);
    QCOMPARE(fileMode(fx.root + "liby.dylib"), 0755);
}
