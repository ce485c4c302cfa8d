#include "TestPublishSafety.h"

#include "DevKey.h"
#include "ToolRun.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using treebuilder::writeFile;

// The tree of a published version. Signatures are salted, so the one of the
// product ini is compared by its size alone.
TreeSnapshot versionTree(const QString& path)
{
    TreeSnapshot tree = TreeSnapshot::take(path);
    const QString sig = "client_macosx.ini.sig";
    if (tree.contains(sig) && tree.entry(sig).size == 128)
        tree.without(sig).withFile(sig, "128 bytes", 0644);
    return tree;
}

// A release and the arguments that publish it as version `version`.
struct Release
{
    Release(const QString& root, const QMap<QString, QByteArray>& files)
        : root(root)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(root, "client/" + it.key(), it.value());
    }
    QStringList arguments(const QString& output, int version = 5) const
    {
        return {"-t",     QString::number(version),
                "-k",     DevKey::privateKeyPath(),
                "-o",     output,
                "-s",     "client=" + root + "/client",
                "--pack", "*.dylib"};
    }
    QString root;
};

ToolRun publish(const QStringList& arguments, const ToolRun::Options& options = {})
{
    return ToolRun::run(QStringLiteral(UPDATE_PUBLISH), arguments, options);
}

// Loads the fault library into the publisher.
ToolRun::Options faults(const QMap<QString, QString>& settings)
{
    ToolRun::Options options;
    options.environment = settings;
    options.environment.insert("LD_PRELOAD", PUBLISH_FAULTS);
    return options;
}

QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

const QMap<QString, QByteArray> releaseA{
    {"a.txt", "old a"},
    {"gone.txt", "only in A"},
    {"lib/x.dylib", treebuilder::varied(70000, 1)},
};
const QMap<QString, QByteArray> releaseB{
    {"a.txt", "new a, longer"},
    {"new/b.txt", "only in B"},
    {"lib/x.dylib", treebuilder::varied(90000, 2)},
};

// Whether the process `pid` is stopped by a signal.
bool isStopped(qint64 pid)
{
    const QByteArray stat = treebuilder::readFile(QString("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    return end > 0 && stat.mid(end + 2, 1) == "T";
}

// The test holding a publisher's lock, as a running publisher would.
class HeldLock
{
public:
    explicit HeldLock(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644))
    {
        locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool locked = false;

private:
    int fd;
};

// A small tmpfs, as a full disk; unmounted on destruction.
class SmallDisk
{
public:
    SmallDisk(const QString& path, const QByteArray& options)
        : path(QFile::encodeName(path))
    {
        QDir().mkpath(path);
        if (::mount("tmpfs", this->path.constData(), "tmpfs", 0, options.constData()) == 0)
            mounted = true;
        else
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    bool mounted = false;
    QString error;

private:
    QByteArray path;
};

} // namespace

void TestPublishSafety::treeIsWorldReadableWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");

    QTest::newRow("umask 077") << 077;
    QTest::newRow("umask 027") << 027;
    QTest::newRow("umask 000") << 0;
}

void TestPublishSafety::treeIsWorldReadableWhateverTheUmask()
{
    QFETCH(int, umask);
    QTemporaryDir work;
    const Release release(work.filePath("release"), releaseA);
    const QString output = work.filePath("mirror/out");
    ToolRun::Options options;
    options.umask = umask;
    const ToolRun result = publish(release.arguments(output), options);
    QVERIFY2(result.exitCode == 0, result.describe().constData());

    QCOMPARE(treebuilder::fileMode(output), 0755);
    QCOMPARE(treebuilder::fileMode(output + "/5"), 0755);
    const TreeSnapshot tree = TreeSnapshot::take(output + "/5");
    QCOMPARE(tree.getEntries().size(), 7); // ini, sig, client, client/lib and three files
    for (auto it = tree.getEntries().cbegin(); it != tree.getEntries().cend(); ++it)
        QVERIFY2(it.value().mode == (it.value().kind == TreeSnapshot::Dir ? 0755 : 0644),
                 qPrintable(it.key() + ": " + QString::number(it.value().mode, 8)));
    // Nothing of the run is left beside the version.
    QCOMPARE(entriesOf(output), QStringList{"5"});
}

// The version directory is always one whole release, the old or the new,
// wherever between its renames the publisher dies.
void TestPublishSafety::killAtEveryRenameLeavesAWholeVersion()
{
    QTemporaryDir work;
    const Release oldRelease(work.filePath("a"), releaseA);
    const Release newRelease(work.filePath("b"), releaseB);
    const QString output = work.filePath("out");
    ToolRun result = publish(oldRelease.arguments(output));
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    const TreeSnapshot oldTree = versionTree(output + "/5");
    result = publish(newRelease.arguments(output, 6));
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    const TreeSnapshot newTree = versionTree(output + "/6");
    QVERIFY(QDir(output + "/6").removeRecursively());

    int kills = 0;
    for (int rename = 1; rename < 20; ++rename) {
        result = publish(newRelease.arguments(output) << "--replace",
                         faults({{"PUBLISH_FAULT_AFTER_RENAME", QString::number(rename)}}));
        const TreeSnapshot tree = versionTree(output + "/5");
        QVERIFY2(tree == oldTree || tree == newTree,
                 qPrintable(QString("killed after rename %1: %2\nvs new: %3")
                                .arg(rename)
                                .arg(tree.diff(oldTree), tree.diff(newTree))));
        if (result.signal == 0)
            break;
        QCOMPARE(result.signal, int(SIGKILL));
        ++kills;
        // Back to the old release for the next kill point.
        result = publish(oldRelease.arguments(output) << "--replace");
        QVERIFY2(result.exitCode == 0, result.describe().constData());
        QVERIFY2(versionTree(output + "/5") == oldTree, "the old release is not restored");
    }
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QVERIFY2(kills >= 1, "the publisher was never killed");
    QVERIFY(versionTree(output + "/5") == newTree);
    QCOMPARE(entriesOf(output), QStringList{"5"});
}

void TestPublishSafety::secondPublisherOfTheSameVersionFails()
{
    QTemporaryDir work;
    const Release first(work.filePath("a"), releaseA);
    const Release second(work.filePath("b"), releaseB);
    const QString output = work.filePath("out");

    // The first publisher stops halfway through copying.
    QProcess running;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", PUBLISH_FAULTS);
    environment.insert("PUBLISH_FAULT_ON_READ", first.root + "/client/lib/x.dylib");
    environment.insert("PUBLISH_FAULT_CHANGE", "stop");
    running.setProcessEnvironment(environment);
    running.start(UPDATE_PUBLISH, first.arguments(output));
    QVERIFY(running.waitForStarted());
    QTRY_VERIFY(isStopped(running.processId()));

    for (const bool replace : {false, true}) {
        QStringList arguments = second.arguments(output);
        if (replace)
            arguments << "--replace";
        const ToolRun result = publish(arguments);
        QVERIFY2(result.exitCode == 1, result.describe().constData());
        QVERIFY2(result.err.contains("another update-publish is publishing version 5"),
                 result.describe().constData());
    }
    // Other versions are not held up.
    const ToolRun result = publish(second.arguments(output, 6));
    QVERIFY2(result.exitCode == 0, result.describe().constData());

    QCOMPARE(::kill(pid_t(running.processId()), SIGCONT), 0);
    QVERIFY(running.waitForFinished(30000));
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QVERIFY2(running.exitCode() == 0, running.readAllStandardError().constData());
    QCOMPARE(treebuilder::readFile(output + "/5/client/a.txt"), releaseA["a.txt"]);
    QCOMPARE(entriesOf(output), QStringList({"5", "6"}));
}

void TestPublishSafety::leftoversOfKilledRunsAreSwept()
{
    QTemporaryDir work;
    const Release release(work.filePath("release"), releaseA);
    const QString output = work.filePath("out");
    writeFile(output, ".publishing-5-abc123/client/a.txt", "half");
    writeFile(output, ".publishing-7-def456/client/b.txt", "stale, another version");
    writeFile(output, ".publishing-9-ghi789/client/c.txt", "another publisher is at work");
    writeFile(output, ".publishing-notes", "not ours");
    writeFile(work.path(), "victim/keep.txt", "must stay");
    QVERIFY(QFile::link(work.filePath("victim"), output + "/.publishing-5-zzzzzz"));
    const HeldLock busy(output + "/.publishing-9.lock");
    QVERIFY(busy.locked);

    const ToolRun result = publish(release.arguments(output));
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QCOMPARE(entriesOf(output), QStringList({".publishing-5-zzzzzz", ".publishing-9-ghi789",
                                             ".publishing-9.lock", ".publishing-notes", "5"}));
    QCOMPARE(treebuilder::readFile(work.filePath("victim/keep.txt")), QByteArray("must stay"));
    QVERIFY2(result.err.contains("removed " + output.toUtf8() + "/.publishing-5-abc123"),
             result.describe().constData());
    QVERIFY2(result.err.contains("removed " + output.toUtf8() + "/.publishing-7-def456"),
             result.describe().constData());
    QVERIFY2(result.err.contains(".publishing-notes alone"), result.describe().constData());
    QVERIFY2(result.err.contains(".publishing-5-zzzzzz alone"), result.describe().constData());
    QVERIFY2(!result.err.contains("ghi789"), result.describe().constData());
}

void TestPublishSafety::fileChangedWhilePublishedFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("change");

    // clang-format off
    QTest::newRow("rewritten in place") << "big.bin" << "rewrite";
    QTest::newRow("grown") << "big.bin" << "append";
    QTest::newRow("rewritten while packed") << "lib/big.dylib" << "rewrite";
    // clang-format on
}

void TestPublishSafety::fileChangedWhilePublishedFails()
{
    QFETCH(QString, path);
    QFETCH(QString, change);
    QTemporaryDir work;
    // Among many files, which are published several at a time.
    QMap<QString, QByteArray> files{{"a.txt", "a"}, {path, treebuilder::varied(600000, 3)}};
    for (int i = 0; i < 40; ++i)
        files.insert(QString("more/f%1.dylib").arg(i), treebuilder::varied(20000 + i, i));
    const Release release(work.filePath("release"), files);
    const QString source = release.root + "/client/" + path;
    // An old time stamp, so that a change within the same clock tick shows.
    const utimbuf old{1000000000, 1000000000};
    QCOMPARE(::utime(QFile::encodeName(source).constData(), &old), 0);
    const QString output = work.filePath("out");

    const ToolRun result =
        publish(release.arguments(output),
                faults({{"PUBLISH_FAULT_ON_READ", source}, {"PUBLISH_FAULT_CHANGE", change}}));
    QVERIFY2(result.exitCode == 1, result.describe().constData());
    QVERIFY2(result.err.contains("changed while it was being published"),
             result.describe().constData());
    QVERIFY2(result.err.contains(path.toUtf8()), result.describe().constData());
    QCOMPARE(entriesOf(output), QStringList());
}

void TestPublishSafety::fullDiskSaysSo_data()
{
    QTest::addColumn<QByteArray>("mountOptions");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fileSize");

    QTest::newRow("no space for the data") << QByteArray("size=256k") << 2 << 400000;
    QTest::newRow("no inode left") << QByteArray("size=4m,nr_inodes=12") << 30 << 10;
    // Empty files take no space on a tmpfs; their long names fill the ini.
    QTest::newRow("no space for the product ini") << QByteArray("size=4k") << 200 << 0;
}

void TestPublishSafety::fullDiskSaysSo()
{
    QFETCH(QByteArray, mountOptions);
    QFETCH(int, files);
    QFETCH(int, fileSize);
    QTemporaryDir work;
    const QString output = work.filePath("disk");
    const SmallDisk disk(output, mountOptions);
    if (!disk.mounted)
        QSKIP(qPrintable("a small tmpfs cannot be mounted here: " + disk.error));
    QMap<QString, QByteArray> content;
    for (int i = 0; i < files; ++i)
        content.insert(QString("d%1/%2-f%3.bin").arg(i % 3).arg(QString(60, 'n')).arg(i),
                       treebuilder::varied(fileSize, i));
    const Release release(work.filePath("release"), content);

    const ToolRun result = publish(release.arguments(output));
    QVERIFY2(result.exitCode == 1, result.describe().constData());
    QVERIFY2(result.err.contains("disk full: cannot "), result.describe().constData());
    QVERIFY2(!result.err.contains("Unknown error"), result.describe().constData());
    // Nothing half-made is left on the full disk.
    QCOMPARE(entriesOf(output), QStringList());
}

// A link planted at OUT/V is replaced as a link: what it points to is
// neither published into nor emptied.
void TestPublishSafety::replaceNeverFollowsALinkAtTheVersion()
{
    QTemporaryDir work;
    const Release release(work.filePath("release"), releaseA);
    const QString output = work.filePath("out");
    writeFile(work.path(), "victim/keep.txt", "must stay");
    QVERIFY(QDir().mkpath(output));
    QVERIFY(QFile::link(work.filePath("victim"), output + "/5"));
    const TreeSnapshot victim = TreeSnapshot::take(work.filePath("victim"));

    ToolRun result = publish(release.arguments(output));
    QVERIFY2(result.exitCode == 1, result.describe().constData());
    QVERIFY2(result.err.contains("exists and is not empty"), result.describe().constData());
    result = publish(release.arguments(output) << "--replace");
    QVERIFY2(result.exitCode == 0, result.describe().constData());

    QVERIFY(TreeSnapshot::take(work.filePath("victim")) == victim);
    QVERIFY(!QFileInfo(output + "/5").isSymLink());
    QCOMPARE(treebuilder::readFile(output + "/5/client/a.txt"), releaseA["a.txt"]);
    QCOMPARE(entriesOf(output), QStringList{"5"});
}

// On a file system that cannot swap two directories, a version is only ever
// put where there was none or an empty directory; a full one stays.
void TestPublishSafety::withoutRenameExchangeNoVersionGoesMissing()
{
    QTemporaryDir work;
    const Release oldRelease(work.filePath("a"), releaseA);
    const Release newRelease(work.filePath("b"), releaseB);
    const QString output = work.filePath("out");
    const ToolRun::Options oldSystem = faults({{"PUBLISH_FAULT_NO_RENAMEAT2", "1"}});

    ToolRun result = publish(oldRelease.arguments(output), oldSystem);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    const TreeSnapshot oldTree = versionTree(output + "/5");
    QCOMPARE(treebuilder::readFile(output + "/5/client/a.txt"), releaseA["a.txt"]);

    result = publish(newRelease.arguments(output) << "--replace", oldSystem);
    QVERIFY2(result.exitCode == 1, result.describe().constData());
    QVERIFY2(result.err.contains("cannot swap two directories in one step"),
             result.describe().constData());
    QVERIFY(versionTree(output + "/5") == oldTree);
    QCOMPARE(entriesOf(output), QStringList{"5"});

    QVERIFY(QDir(output + "/5").removeRecursively() && QDir().mkpath(output + "/5"));
    result = publish(newRelease.arguments(output), oldSystem);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QCOMPARE(treebuilder::readFile(output + "/5/client/a.txt"), releaseB["a.txt"]);
    QCOMPARE(entriesOf(output), QStringList{"5"});
}
