#include "TestLinkSafeFileOps.h"

#include "ImmutableFlag.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace treebuilder;

// The system rename and its link-and-unlink fallback, on the same trees:
// both move files and links as they are and never replace or go through
// what is at the new name; only the system's exclusive rename moves
// directories, where the platform has one.
void TestLinkSafeFileOps::renameNeverReplaces_data()
{
    QTest::addColumn<QString>("source"); // "file", "link", "dir" or "none"
    QTest::addColumn<QString>("target"); // "none", "file" or "dangling link"
    QTest::addColumn<bool>("frozenSourceDir");
    QTest::addColumn<bool>("okRename");
    QTest::addColumn<bool>("okFallback");

    // clang-format off
    QTest::newRow("a file to a free name") << "file" << "none" << false << true << true;
    QTest::newRow("a link moves as the link") << "link" << "none" << false << true << true;
    QTest::newRow("onto a file") << "file" << "file" << false << false << false;
    QTest::newRow("onto a dangling link") << "file" << "dangling link" << false << false << false;
    // Only a platform with an exclusive rename of its own moves directories.
    QTest::newRow("a directory: not by linking") << "dir" << "none" << false << FilePlatform::hasExclusiveRename() << false;
    QTest::newRow("a missing source") << "none" << "none" << false << false << false;
    QTest::newRow("old name cannot go: the new one is taken back") << "file" << "none" << true << false << false;
    // clang-format on
}

void TestLinkSafeFileOps::renameNeverReplaces()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, frozenSourceDir);
    QFETCH(bool, okRename);
    QFETCH(bool, okFallback);

    for (const bool fallback : {false, true}) {
        QTemporaryDir tmp;
        QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
        const QString d = tmp.path();
        makeDir(d, "src");
        if (source == "file")
            writeFile(d, "src/s", "moved bytes", 0640);
        else if (source == "link")
            makeLink(d, "src/s", "elsewhere");
        else if (source == "dir")
            writeFile(d, "src/s/inner", "inside", 0600);
        if (target == "file")
            writeFile(d, "t", "already there", 0600);
        else if (target == "dangling link")
            makeLink(d, "t", "written-through");
        std::optional<ImmutableFlag> frozen;
        if (frozenSourceDir) {
            frozen.emplace(d + "/src");
            if (!frozen->isSet())
                QSKIP(qPrintable(frozen->reason()));
        }
        TreeSnapshot expected = TreeSnapshot::take(d);

        const QString from = d + "/src/s", to = d + "/t";
        const bool ok = fallback ? LinkSafeFileOps(QString()).renameByLink(from, to)
                                 : LinkSafeFileOps(QString()).rename(from, to);
        QCOMPARE(ok, fallback ? okFallback : okRename);
        if (ok)
            expected.moved("src/s", "t").moved("src/s/inner", "t/inner");
        const TreeSnapshot after = TreeSnapshot::take(d);
        QVERIFY2(after == expected,
                 qPrintable((fallback ? "fallback: " : "rename: ") + after.diff(expected)));
    }
}

// Below the installation root only a leading "../" may climb, to the
// root's parent; any other ".." is refused, whatever it would reach.
void TestLinkSafeFileOps::onlyTheRootsParentIsReachedUpwards_data()
{
    QTest::addColumn<QString>("path"); // below the root <tmp>/top/root/
    QTest::addColumn<bool>("reached");

    QTest::newRow("beside the root") << "../beside" << true;
    QTest::newRow("beside the root, written ./../") << "./../beside" << true;
    // This resolves to top/beside, which exists and is reached by the rows above, so false here
    // comes from the spelling and not from a missing file.
    QTest::newRow("inside the root") << "sub/../../beside" << false;
    QTest::newRow("above the root's parent") << "../../above" << false;
    // This resolves to top/root/f, which does not exist, so it is the makeDir check that tells a
    // refusal from a plain miss.
    QTest::newRow("back into the root") << "../root/sub/../f" << false;
}

void TestLinkSafeFileOps::onlyTheRootsParentIsReachedUpwards()
{
    QFETCH(QString, path);
    QFETCH(bool, reached);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    writeFile(d, "top/root/sub/f", "in the root");
    writeFile(d, "top/beside", "beside the root");
    writeFile(d, "above", "above the root's parent");
    const TreeSnapshot before = TreeSnapshot::take(d);
    const QString root = d + "/top/root/";
    const LinkSafeFileOps files(root);

    QCOMPARE(files.exists(root + path), reached);
    QCOMPARE(files.makeDir(root + path + ".d"), reached);
    QCOMPARE(files.removeDir(root + path + ".d"), reached);
    const TreeSnapshot after = TreeSnapshot::take(d);
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}
