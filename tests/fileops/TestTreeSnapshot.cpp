/*
 * Tests the snapshot helper that other tests rely on. seesChange() makes one change to a small
 * tree and requires the snapshots to differ and the diff to name the path. editsMatchTheRealTree()
 * makes the same changes on disk and through the snapshot's edit methods, and requires equal
 * results.
 */
#include "TestTreeSnapshot.h"

#include "TreeBuilder.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace treebuilder;

void TestTreeSnapshot::seesChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("pathInDiff");

    // clang-format off
    QTest::newRow("nothing") << "none" << "";
    // "abc" becomes "abd", which a comparison of sizes alone would miss.
    QTest::newRow("same size, other bytes") << "bytes" << "d/f";
    QTest::newRow("mode") << "mode" << "d/f";
    QTest::newRow("file added") << "add" << "d/new";
    QTest::newRow("file removed") << "remove" << "d/f";
    QTest::newRow("empty dir added") << "mkdir" << "e";
    QTest::newRow("file turned into dir") << "dir" << "d/f";
    QTest::newRow("link retargeted") << "link" << "l";
    QTest::newRow("hidden file added") << "hidden" << "d/.x";
    // clang-format on
}

void TestTreeSnapshot::seesChange()
{
    QFETCH(QString, change);
    QFETCH(QString, pathInDiff);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString root = dir.path();
    writeFile(root, "d/f", "abc", 0644);
    // The target is relative and read from the link's own directory, so l leads to d/f inside the
    // tree.
    QVERIFY(QFile::link("d/f", root + "/l"));
    const TreeSnapshot before = TreeSnapshot::take(root);

    // The change "none" matches no branch, so the tree stays as it is and the two snapshots must
    // be equal.
    if (change == "bytes")
        writeFile(root, "d/f", "abd");
    else if (change == "mode")
        QCOMPARE(::chmod(QFile::encodeName(root + "/d/f").constData(), 0755), 0);
    else if (change == "add")
        writeFile(root, "d/new", "");
    else if (change == "remove")
        QVERIFY(QFile::remove(root + "/d/f"));
    else if (change == "mkdir")
        makeDir(root, "e");
    else if (change == "dir") {
        QVERIFY(QFile::remove(root + "/d/f"));
        makeDir(root, "d/f");
    } else if (change == "link") {
        // QFile::link() does not replace an existing name, so the old link has to go first.
        QVERIFY(QFile::remove(root + "/l"));
        QVERIFY(QFile::link("d", root + "/l"));
    } else if (change == "hidden")
        writeFile(root, "d/.x", "");

    const TreeSnapshot after = TreeSnapshot::take(root);
    if (pathInDiff.isEmpty()) {
        QVERIFY2(after == before, qPrintable(after.diff(before)));
        QVERIFY(after.diff(before).isEmpty());
    } else {
        QVERIFY(after != before);
        // The blank in front keeps short paths such as "e" or "l" from matching a letter inside
        // some other word.
        QVERIFY2(after.diff(before).contains(" " + pathInDiff), qPrintable(after.diff(before)));
    }
}

void TestTreeSnapshot::editsMatchTheRealTree()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString root = dir.path();
    writeFile(root, "a/old", "old bytes", 0640);
    makeDir(root, "gone");
    TreeSnapshot expected = TreeSnapshot::take(root);
    // The mode of a new directory depends on the umask, so it is read from one made the same way.
    const int dirMode = expected.entry("a").mode;

    QVERIFY(QFile::rename(root + "/a/old", root + "/a/_old_old"));
    // This also creates b, which is why the edits need withDir() as well as withFile().
    writeFile(root, "b/new", "new bytes", 0600);
    QVERIFY(QDir(root).rmdir("gone"));
    expected.moved("a/old", "a/_old_old")
        .withDir("b", dirMode)
        .withFile("b/new", "new bytes", 0600)
        .without("gone");

    const TreeSnapshot after = TreeSnapshot::take(root);
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}
