#include "TestRollbackJournal.h"

#include "InstallFixture.h"
#include "ManualTask.h"
#include "RootOverride.h"
#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "fileops/PackedSteps.h"
#include "fileops/RollbackDataList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

using namespace treebuilder;

// Each row builds a tree ("file P", "dir P"), takes its snapshot, then does
// real steps and journals them ("mkdir P", "create P", "rename A B"; "record
// P" journals a created file without making it), lets the outside world
// interfere ("write P", "remove P", "rmdir P", "link P T"), and undoes the
// journal. The tree must then be the snapshot with the row's edits ("+dir
// P", "+file P" holding "foreign", "+link P T", "mv A B", "-P"), and the
// warnings those listed ({d} is the tree's root, taken as an installation).
void TestRollbackJournal::undo_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("interfere");
    QTest::addColumn<bool>("withTarget");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("edits");

    // clang-format off
    QTest::newRow("empty journal") << QStringList() << QStringList() << QStringList() << true << true << QStringList() << QStringList();
    // f is journaled after its directory and has to be undone before it: a/new cannot be removed
    // while f is inside.
    QTest::newRow("file inside a new directory") << QStringList{"dir a"} << QStringList{"mkdir a/new", "create a/new/f"} << QStringList() << true << true << QStringList() << QStringList();
    QTest::newRow("nested directories innermost first") << QStringList() << QStringList{"mkdir a", "mkdir a/b", "mkdir a/b/c"} << QStringList() << true << true << QStringList() << QStringList();
    // The new x has to go first, since its name must be free before _old_x can move back.
    QTest::newRow("old copy moved back after the new file is removed") << QStringList{"file x"} << QStringList{"rename x _old_x", "create x"} << QStringList() << true << true << QStringList() << QStringList();
    // clang-format on

    const QStringList twoRenames{"rename y _old_y", "rename x _old_x", "create x"};
    // clang-format off
    QTest::newRow("renamed file gone: warned, the rest still undone") << QStringList{"file x", "file y"} << twoRenames << QStringList{"remove _old_x"} << true << false << QStringList{"warning: rollback rename {d}/x to {d}/_old_x failed"} << QStringList{"-x"};
    // The result is false even when nobody receives the warning. The new x is removed before the
    // rename back fails, so x is missing at the end, while the older record still brings y back.
    QTest::newRow("renamed file gone, no message target") << QStringList{"file x", "file y"} << twoRenames << QStringList{"remove _old_x"} << false << false << QStringList() << QStringList{"-x"};
    // a/f is removed, but foreign keeps the directory from being empty, so a cannot be removed and
    // both stay.
    QTest::newRow("directory that received other files stays") << QStringList() << QStringList{"mkdir a", "create a/f"} << QStringList{"write a/foreign"} << true << false << QStringList{"warning: rollback create dir {d}/a failed"} << QStringList{"+dir a", "+file a/foreign"};
    // g is undone first, then f fails. Neither is left on disk, so there are no edits although the
    // result is false.
    QTest::newRow("created file already gone") << QStringList() << QStringList{"create f", "mkdir g"} << QStringList{"remove f"} << true << false << QStringList{"warning: rollback create file {d}/f failed"} << QStringList();
    // The link's target does not exist, so a check that follows links would take the name x for
    // free. Both the link and _old_x must stay.
    QTest::newRow("a link put in a moved file's place is neither replaced nor written through") << QStringList{"file x"} << QStringList{"rename x _old_x"} << QStringList{"link x elsewhere"} << true << false << QStringList{"warning: rollback rename {d}/x to {d}/_old_x failed"} << QStringList{"mv x _old_x", "+link x elsewhere"};
    // Through the link, a/f now names the old file out/f. Both records must fail, or the undo
    // would delete a file that the steps never made.
    QTest::newRow("a link put in a created directory's place: nothing removed through it") << QStringList{"file out/f"} << QStringList{"mkdir a", "create a/f"} << QStringList{"remove a/f", "rmdir a", "link a out"} << true << false << QStringList{"warning: rollback create file {d}/a/f failed", "warning: rollback create dir {d}/a failed"} << QStringList{"+link a out"};
    // clang-format on
}

void TestRollbackJournal::undo()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, interfere);
    QFETCH(bool, withTarget);
    QFETCH(bool, ok);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, edits);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    const auto at = [&d](const QString& p) { return d + "/" + p; };

    // Each file holds its own path as content, so files that end up under each other's names show
    // in the comparison.
    for (const QString& line : setup) {
        const QStringList w = line.split(' ');
        if (w[0] == "file")
            writeFile(d, w[1], w[1].toUtf8(), 0644);
        else
            makeDir(d, w[1]);
    }
    // Taken before the steps: without edits, this is the state a full undo has to restore.
    TreeSnapshot expected = TreeSnapshot::take(d);

    RollbackDataList journal;
    for (const QString& line : steps) {
        const QStringList w = line.split(' ');
        if (w[0] == "mkdir") {
            QVERIFY(QDir(d).mkdir(w[1]));
            journal.add(RollbackData(RollbackData::CreateDir, at(w[1])));
        } else if (w[0] == "create") {
            writeFile(d, w[1], "new " + w[1].toUtf8());
            journal.add(RollbackData(RollbackData::CreateFile, at(w[1])));
        } else if (w[0] == "rename") {
            QVERIFY(QFile::rename(at(w[1]), at(w[2])));
            // The original name comes first and the present one second; undoing moves the second
            // back to the first.
            journal.add(RollbackData(RollbackData::Rename, at(w[1]), at(w[2])));
        } else {
            journal.add(RollbackData(RollbackData::CreateFile, at(w[1])));
        }
    }
    for (const QString& line : interfere) {
        const QStringList w = line.split(' ');
        if (w[0] == "write")
            writeFile(d, w[1], "foreign");
        else if (w[0] == "rmdir")
            QVERIFY(QDir(d).rmdir(w[1]));
        else if (w[0] == "link")
            makeLink(d, w[1], w[2]);
        else
            QVERIFY(QFile::remove(at(w[1])));
    }
    // A named object, because a temporary would end with this statement and not last through the
    // rollback.
    const RootOverride asRoot(d);

    ManualTask task(nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    QCOMPARE(journal.rollback(withTarget ? &task : nullptr), ok);
    // The journal must be empty after a failed rollback too, so a second call would find nothing
    // to undo.
    QVERIFY(journal.isEmpty());
    // replaceInStrings() changes the fetched list in place and returns it, so {d} becomes this
    // run's directory.
    QCOMPARE(messagesOf(recorder, "t"), warnings.replaceInStrings("{d}", d));

    // The prefix is cut off to get the path: "+dir a" leaves "a" after five characters, "-x"
    // leaves "x" after one.
    for (const QString& edit : edits) {
        if (edit.startsWith("+dir "))
            expected.withDir(edit.mid(5), newDirMode());
        else if (edit.startsWith("+file "))
            expected.withFile(edit.mid(6), "foreign", newFileMode());
        else if (edit.startsWith("+link "))
            expected.withLink(edit.split(' ')[1], edit.split(' ')[2]);
        else if (edit.startsWith("mv "))
            expected.moved(edit.split(' ')[1], edit.split(' ')[2]);
        else
            expected.without(edit.mid(1));
    }
    const TreeSnapshot after = TreeSnapshot::take(d);
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestRollbackJournal::appendedRecordsUndoneNewestFirst()
{
    // Records whose undo fails name themselves in the warnings, in the
    // order they are undone.
    const QString d = "/nonexistent-rollback-test";
    RollbackDataList first, second;
    first.add(RollbackData(RollbackData::CreateFile, d + "/A"));
    first.add(RollbackData(RollbackData::CreateDir, d + "/B"));
    second.add(RollbackData(RollbackData::Rename, d + "/C0", d + "/C"));
    second.add(RollbackData(RollbackData::CreateFile, d + "/D"));

    first.appendList(second);
    QCOMPARE(second.toList().size(), 2);

    ManualTask task(nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    QVERIFY(!first.rollback(&task));
    QCOMPARE(messagesOf(recorder, "t"),
             QStringList({"warning: rollback create file " + d + "/D failed",
                          "warning: rollback rename " + d + "/C0 to " + d + "/C failed",
                          "warning: rollback create dir " + d + "/B failed",
                          "warning: rollback create file " + d + "/A failed"}));
    QCOMPARE(second.toList().size(), 2);
}

Q_DECLARE_METATYPE(QList<RollbackData>)

namespace {

RollbackData step(RollbackData::Operation operation, const QString& path,
                  const QString& previousPath = QString(), int id = -1)
{
    RollbackData data(operation, path);
    data.previousPath = previousPath;
    data.journalId = id;
    return data;
}

QString describe(const RollbackData& s)
{
    const auto text = [](const QString& path) {
        return path.isNull() ? QStringLiteral("null") : "\"" + path + "\"";
    };
    return QStringLiteral("%1 %2 %3 %4 %5 id %6 inode %7")
        .arg(s.operation)
        .arg(text(s.path), text(s.previousPath), text(s.scratchPath), text(s.displacedPath))
        .arg(s.journalId)
        .arg(s.displacedInode);
}

} // namespace

void TestRollbackJournal::packedStepsReadBack_data()
{
    QTest::addColumn<QList<RollbackData>>("steps");

    RollbackData creation = step(RollbackData::CreateFile, "/r/d/a", QString(), 4);
    creation.scratchPath = "/r/d/.fresh-1";
    creation.displacedPath = "/r/d/_old_a";
    creation.displacedInode = (quint64(1) << 63) + 5;
    QTest::newRow("a replaced file") << QList<RollbackData>{
        step(RollbackData::Rename, "/r/d/_old_a", "/r/d/a", 3), creation,
        step(RollbackData::CreateDir, "/r/e/", QString(), std::numeric_limits<int>::max())};
    QTest::newRow("empty and null paths") << QList<RollbackData>{
        step(RollbackData::CreateDir, QLatin1String("")),
        step(RollbackData::Rename, "/r/x", QLatin1String("")), step(RollbackData::CreateFile, "/"),
        step(RollbackData::CreateFile, QString())};
    QTest::newRow("no directory") << QList<RollbackData>{step(RollbackData::Rename, "b", "a")};
    // A lone surrogate, and two names that share half of a pair.
    QTest::newRow("text UTF-8 cannot hold")
        << QList<RollbackData>{step(RollbackData::CreateFile, QString("/r/") + QChar(0xd800) + "x"),
                               step(RollbackData::Rename,
                                    QString::fromUtf8("/r/\xf0\x9f\x98\x80"
                                                      "a"),
                                    QString::fromUtf8("/r/\xf0\x9f\x98\x81"
                                                      "b"))};
}

// Steps read back as they went in, also after the last ones were taken off
// and others appended in their place.
void TestRollbackJournal::packedStepsReadBack()
{
    QFETCH(QList<RollbackData>, steps);

    PackedSteps packed;
    for (const RollbackData& s : steps)
        packed.append(s);
    packed.append(step(RollbackData::CreateDir, "/r/extra/"));
    QCOMPARE(describe(packed.takeLast()), describe(step(RollbackData::CreateDir, "/r/extra/")));
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(packed.size(), steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QCOMPARE(describe(packed.at(i)), describe(steps[i]));
            QCOMPARE(packed.at(i).previousPath.isNull(), steps[i].previousPath.isNull());
        }
        QCOMPARE(describe(packed.takeLast()), describe(steps.last()));
        packed.append(steps.last());
    }
}
