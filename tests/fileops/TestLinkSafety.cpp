#include "TestLinkSafety.h"

#include "ImmutableFlag.h"
#include "InstallFixture.h"
#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"

#include <QFile>
#include <QMap>
#include <QtTest>

#include <optional>

using namespace treebuilder;

namespace {

// An installation beside a directory that links may lead to:
//
//   <tmp>/outside/victim        a file
//   <tmp>/outside/dir/a.dylib   a directory holding a file of a planned name
//
// Whatever happens to the installation, the outside must stay as it was.
struct LinkedInstall
{
    InstallFixture fx;
    const QString outside = fx.dir.filePath(QStringLiteral("outside"));
    QList<FileReplaceSpecification> replaceList;
    PackedPathList deleteList;
    QMap<QString, QByteArray> planned; // root-relative destination -> bytes

    LinkedInstall()
    {
        writeFile(outside, "victim", "outside the installation\n", 0644);
        // The name matches the planned lib/a.dylib, so with lib linked to this directory,
        // following the link would hit an existing outside file and change its snapshot.
        writeFile(outside, "dir/a.dylib", "outside, in a directory\n", 0644);
    }

    // "file P", "dir P" or "link P T", P relative to the installation root
    // ("../" reaches its parent), "{out}" in T standing for the outside.
    void build(const QStringList& setup)
    {
        // Words are split at single spaces, so paths in a setup line cannot contain any. Any first
        // word other than "file" or "dir" is taken as a link and needs a third word, the link's
        // target.
        for (const QString& line : setup) {
            const QStringList w = line.split(' ');
            if (w[0] == "file")
                fx.install(w[1], "installed " + w[1].toUtf8(), 0644);
            else if (w[0] == "dir")
                makeDir(fx.root, w[1]);
            else
                makeLink(fx.root, w[1], QString(w[2]).replace("{out}", outside));
        }
    }

    // Destinations of plain files; "packed:P" for a gzip-packed one,
    // "bin:P" for one of the bin_macosx section, "missing:P" for one whose
    // download has gone.
    void plan(const QStringList& files)
    {
        for (const QString& f : files) {
            // The kind is everything before the last colon and the name what follows it:
            // "packed:lib/a.dylib" gives "packed" and "lib/a.dylib", while "lib/a.dylib" gives an
            // empty kind and falls through to a plain file.
            const QString kind = f.section(':', 0, -2), name = f.section(':', -1);
            // The arguments grow with the number of files planned so far, 2000 and 0 for the
            // first, 2100 and 1 for the second, so that content ending up under the wrong name can
            // be noticed.
            const QByteArray bytes = varied(2000 + 100 * int(planned.size()), int(planned.size()));
            FileReplaceSpecification file;
            if (kind == "packed")
                file = fx.packed(name, bytes);
            else if (kind == "bin")
                file = fx.plain(name, bytes, "bin_macosx");
            else
                file = fx.plain(name, bytes);
            // The file stays in the plan and loses just its download, so the failure comes when
            // the installation tries to copy it.
            if (kind == "missing")
                QFile::remove(fx.session + "/" + file.fileName);
            replaceList << file;
            // An empty root makes the key root-relative; fx.key() later turns it into the key used
            // in the snapshot.
            planned.insert(file.destFileName(QString()), bytes);
        }
    }

    static int installedMode(const QString& path)
    {
        return path.endsWith(".dylib") || path.endsWith("QtCore") ? 0755 : 0644;
    }
};

} // namespace

// Each row installs a plan into a tree with links, immutable entries or
// clashing names. A failed installation must leave the tree exactly as it
// was; a successful one, followed by the deletion stage, exactly as planned
// (the planned files in, `gone` and every displaced entry out). The outside
// never changes.
void TestLinkSafety::installationStaysInsideTheTree_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("frozen"); // made immutable, root-relative
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("obsolete");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message"); // logged on failure; {root}, {session}
    QTest::addColumn<QStringList>("gone");

    const QStringList none;
    const QString copyZFailed =
        "Could not copy '{session}/z.txt' to '{root}z.txt': No such file or directory";
    const QString notADir =
        "Could not create dir '{root}lib' because it already exists and is not a dir";
    const QString clash = "Could not replace '{root}a.dylib': the name of its old copy "
                          "'{root}_old_a.dylib' belongs to another file of the update";
    const QString renameA = "Could not rename '{root}lib/a.dylib' to '{root}lib/_old_a.dylib'";

    // clang-format off
    QTest::newRow("dangling link at the target") << QStringList{"dir lib", "link lib/a.dylib {out}/missing"} << "" << QStringList{"lib/a.dylib"} << none << true << "" << none;
    QTest::newRow("dangling link at the target, packed") << QStringList{"dir lib", "link lib/a.dylib {out}/missing"} << "" << QStringList{"packed:lib/a.dylib"} << none << true << "" << none;
    // The missing z.txt comes second, so lib/a.dylib is handled before the failure and the
    // original dangling link has to be put back.
    QTest::newRow("dangling link at the target, then a failure") << QStringList{"dir lib", "link lib/a.dylib {out}/missing"} << "" << QStringList{"packed:lib/a.dylib", "missing:z.txt"} << none << false << copyZFailed << none;
    QTest::newRow("live link at the target") << QStringList{"dir lib", "link lib/a.dylib {out}/victim"} << "" << QStringList{"lib/a.dylib"} << none << true << "" << none;
    QTest::newRow("live link at the target, packed") << QStringList{"dir lib", "link lib/a.dylib {out}/victim"} << "" << QStringList{"packed:lib/a.dylib"} << none << true << "" << none;
    // The name the old copy needs is already taken by a link. That link has to make way without
    // being followed, and since no planned file takes its name, it is listed as gone.
    QTest::newRow("dangling link at the old copy's name") << QStringList{"file lib/a.dylib", "link lib/_old_a.dylib {out}/missing"} << "" << QStringList{"lib/a.dylib"} << none << true << "" << QStringList{"lib/_old_a.dylib"};
    QTest::newRow("dangling link at the old copy's name, packed") << QStringList{"file lib/a.dylib", "link lib/_old_a.dylib {out}/missing"} << "" << QStringList{"packed:lib/a.dylib"} << none << true << "" << QStringList{"lib/_old_a.dylib"};
    QTest::newRow("dangling link at the old copy's name, then a failure") << QStringList{"file lib/a.dylib", "link lib/_old_a.dylib {out}/missing"} << "" << QStringList{"lib/a.dylib", "missing:z.txt"} << none << false << copyZFailed << none;
    QTest::newRow("live link at the old copy's name") << QStringList{"file lib/a.dylib", "link lib/_old_a.dylib {out}/victim"} << "" << QStringList{"lib/a.dylib"} << none << true << "" << QStringList{"lib/_old_a.dylib"};
    QTest::newRow("live link at the old copy's name, then a failure") << QStringList{"file lib/a.dylib", "link lib/_old_a.dylib {out}/victim"} << "" << QStringList{"lib/a.dylib", "missing:z.txt"} << none << false << copyZFailed << none;
    // lib/a.dylib exists when looked up through the link, so the directory itself has to be
    // checked without following it. The row with "dir real" shows that a link leading to a place
    // inside the installation is refused as well.
    QTest::newRow("link in place of the file's directory") << QStringList{"link lib {out}/dir"} << "" << QStringList{"lib/a.dylib"} << none << false << notADir << none;
    QTest::newRow("dangling link in place of the file's directory") << QStringList{"link lib {out}/nowhere"} << "" << QStringList{"packed:lib/a.dylib"} << none << false << notADir << none;
    QTest::newRow("link in place of a directory further up") << QStringList{"link lib {out}/dir"} << "" << QStringList{"lib/sub/a.dylib"} << none << false << "unable to create dir {root}lib/sub" << none;
    QTest::newRow("link to a directory inside the installation") << QStringList{"dir real", "link lib real"} << "" << QStringList{"lib/a.dylib"} << none << false << notADir << none;
    QTest::newRow("link in place of a directory beside the root") << QStringList{"link ../Frameworks {out}/dir"} << "" << QStringList{"bin:Frameworks/QtCore"} << none << false << "Could not create dir '{root}../Frameworks' because it already exists and is not a dir" << none;
    // Nothing is installed here. The deletion task has to finish without following lib, or
    // outside/dir/a.dylib would be lost; the expected tree is the unchanged one.
    QTest::newRow("obsolete file below a linked directory stays") << QStringList{"link lib {out}/dir"} << "" << none << QStringList{"lib/a.dylib"} << true << "" << none;
    // Moving the installed a.dylib out of the way would need the name _old_a.dylib, which the plan
    // also installs. The plan is refused in either order, and also when _old_a.dylib does not
    // exist yet.
    QTest::newRow("old copy named like another file: refused") << QStringList{"file a.dylib", "file _old_a.dylib"} << "" << QStringList{"a.dylib", "_old_a.dylib"} << none << false << clash << none;
    QTest::newRow("old copy named like another file, other order") << QStringList{"file a.dylib", "file _old_a.dylib"} << "" << QStringList{"_old_a.dylib", "a.dylib"} << none << false << clash << none;
    QTest::newRow("old copy named like a file not yet there") << QStringList{"file a.dylib"} << "" << QStringList{"a.dylib", "_old_a.dylib"} << none << false << clash << none;
    // The second file is written as ../MacOS/_old_a.dylib but means the same place as
    // {root}_old_a.dylib, so comparing the bare path strings would miss the clash.
    QTest::newRow("old copy named like a file reached through ../") << QStringList{"file a.dylib"} << "" << QStringList{"a.dylib", "bin:MacOS/_old_a.dylib"} << none << false << clash << none;
    // There is no installed a.dylib to keep, so no old copy is needed and the existing
    // _old_a.dylib is replaced like any other planned file.
    QTest::newRow("a new file displaces nothing: no clash") << QStringList{"file _old_a.dylib"} << "" << QStringList{"a.dylib", "_old_a.dylib"} << none << true << "" << none;
    // c.dylib comes first and can be installed, so the failure at lib/a.dylib also tests that a
    // finished step is undone.
    QTest::newRow("immutable installed file") << QStringList{"file lib/a.dylib"} << "lib/a.dylib" << QStringList{"c.dylib", "lib/a.dylib"} << none << false << renameA << none;
    // {aside} is not filled in by the test: it stands in the masked log for a freshly chosen name
    // that differs between runs.
    QTest::newRow("immutable stale old copy") << QStringList{"file lib/a.dylib", "file lib/_old_a.dylib"} << "lib/_old_a.dylib" << QStringList{"c.dylib", "lib/a.dylib"} << none << false << "Could not rename '{root}lib/_old_a.dylib' to '{root}lib/{aside}'" << none;
    QTest::newRow("directory read-only even for root") << QStringList{"file lib/a.dylib"} << "lib" << QStringList{"c.dylib", "lib/a.dylib"} << none << false << renameA << none;
    // With no installed file to rename first, the immutable directory is met at the copy itself,
    // hence a different message from the row above.
    QTest::newRow("directory read-only, new file") << QStringList{"dir lib"} << "lib" << QStringList{"c.dylib", "lib/b.dylib"} << none << false << "Could not copy '{session}/lib/b.dylib' to '{root}lib/b.dylib': Operation not permitted" << none;
    QTest::newRow("directory read-only, new packed file") << QStringList{"dir lib"} << "lib" << QStringList{"c.dylib", "packed:lib/b.dylib"} << none << false << "Could not unzip '{session}/lib/b.dylib.gz' to '{root}lib/b.dylib': Operation not permitted" << none;
    // clang-format on
}

void TestLinkSafety::installationStaysInsideTheTree()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, frozen);
    QFETCH(QStringList, files);
    QFETCH(QStringList, obsolete);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QStringList, gone);

    LinkedInstall li;
    li.build(setup);
    li.plan(files);
    li.deleteList = PackedPathList(obsolete);
    std::optional<ImmutableFlag> immutable;
    if (!frozen.isEmpty()) {
        immutable.emplace(li.fx.root + frozen);
        if (!immutable->isSet())
            QSKIP(qPrintable(immutable->reason()));
    }
    const TreeSnapshot before = li.fx.snapshot();
    const TreeSnapshot outsideBefore = TreeSnapshot::take(li.outside);

    FileReplaceListTaskSpecification replace(&li.replaceList, &li.deleteList, &li.fx.configuration,
                                             nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&replace, "l");
    QVERIFY(runToEnd(&replace));
    const QStringList log = maskFreshNames(messagesOf(recorder, "l"));
    QVERIFY2(replace.getState() ==
                 (ok ? TaskSpecification::Finished : TaskSpecification::ErrorCanceled),
             qPrintable(log.join('\n')));

    TreeSnapshot expected = before;
    if (ok) {
        FileDeleteListTaskSpecification remove(&li.deleteList, nullptr, 1.0);
        QVERIFY(runToEnd(&remove));
        for (const QString& path : gone)
            expected.without(li.fx.key(path));
        for (auto it = li.planned.cbegin(); it != li.planned.cend(); ++it)
            expected.withFile(li.fx.key(it.key()), it.value(),
                              LinkedInstall::installedMode(it.key()));
    } else {
        message.replace("{root}", li.fx.root).replace("{session}", li.fx.session);
        QVERIFY2(log.contains(message), qPrintable(log.join('\n')));
        QVERIFY2(!log.join('\n').contains("warning:"), qPrintable(log.join('\n')));
    }
    const TreeSnapshot after = li.fx.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
    const TreeSnapshot outsideAfter = TreeSnapshot::take(li.outside);
    QVERIFY2(outsideAfter == outsideBefore, qPrintable(outsideAfter.diff(outsideBefore)));
}
