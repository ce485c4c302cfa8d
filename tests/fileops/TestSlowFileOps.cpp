#include "TestSlowFileOps.h"

#include "InstallFixture.h"
#include "SignalRecorder.h"
#include "SmallDisk.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "fileops/FileCopyTaskSpecification.h"
#include "fileops/FileUnzipFunc.h"
#include "fileops/FileUnzipTaskSpecification.h"
#include "fileops/RollbackDataList.h"
#include "filesystem/DiskFull.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/FilePlatform.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace treebuilder;

namespace {

// Several times the worker's buffer, so the stream crosses many reads.
const QByteArray Large = varied(10 * FileUnzipFunc::bufferSize + 123, 1);
// The longest name most file systems hold.
const QString Longest = QString(251, QLatin1Char('n')) + QStringLiteral(".dat");

// The packed data itself stays intact and unpacks in full, so only the comparison with the check
// sum can reject it. The parameter is a copy; the caller's bytes are not touched.
QByteArray badCheckSum(QByteArray gz)
{
    // The trailer is CRC-32 then size; damage the CRC only.
    gz[gz.size() - 8] = char(gz[gz.size() - 8] ^ 0x01);
    return gz;
}

// Makes every write past `bytes` into any file fail, as a full disk
// would; root is subject to it too.
class FileSizeLimit
{
public:
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without special rights.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // A write past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write fails with EFBIG instead, the "File too large" that the rows
        // expect.
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler: the other way round, a write past the limit in
        // between could still end the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }

private:
    // Limit and handler belong to the whole process, not to this object, so it should live only as
    // long as the task under test runs.
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
};

} // namespace

// What a row lays out at a path before the operation runs: the source in
// src/, or what is at the target's name in dest/.
using Placing = std::function<void(const QString& dir, const QString& relative)>;
Q_DECLARE_METATYPE(Placing)

void TestSlowFileOps::copyAndUnzip_data()
{
    QTest::addColumn<bool>("unzip");
    QTest::addColumn<QString>("name"); // of source (in src/) and target (in dest/)
    QTest::addColumn<Placing>("source");
    QTest::addColumn<Placing>("target");
    QTest::addColumn<bool>("withJournal");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("result"); // the target's bytes on success
    QTest::addColumn<int>("diskFullAt");    // 0: no limit
    QTest::addColumn<QString>("reason");    // the system's, in the failure's message

    const QByteArray text = "plain text, not packed\n";
    const QString data = "data";
    const auto holding = [](const QByteArray& bytes) {
        return Placing(
            [bytes](const QString& d, const QString& path) { writeFile(d, path, bytes, 0640); });
    };
    const QByteArray packed = gzip(Large);
    const Placing gzipped = holding(packed);
    const Placing large = holding(Large);
    const Placing plain = holding(text);
    const Placing emptyGzip = holding(gzip(QByteArray()));
    const Placing empty = holding(QByteArray());
    const Placing corrupt = holding(damaged(packed));
    const Placing badCrc = holding(badCheckSum(packed));
    const Placing truncated = holding(packed.left(packed.size() / 2));
    const Placing directory = [](const QString& d, const QString& path) { makeDir(d, path); };
    const Placing nothing = [](const QString&, const QString&) {};
    const Placing installed = [](const QString& d, const QString& path) {
        writeFile(d, path, "already installed", 0600);
    };
    const Placing danglingLink = [](const QString& d, const QString& path) {
        makeLink(d, path, "../written-through");
    };
    // A download with another name is copied, never linked: the bytes go
    // through the writes that fail.
    const Placing largeWithSecondName = [](const QString& d, const QString& path) {
        writeFile(d, path, Large, 0640);
        QVERIFY(::link(QFile::encodeName(d + "/" + path).constData(),
                       QFile::encodeName(d + "/" + path + ".other").constData()) == 0);
    };
    // clang-format off
    QTest::newRow("unzip gzip across many buffers") << true << data << gzipped << nothing << true << true << Large << 0 << "";
    QTest::newRow("unzip, no journal") << true << data << gzipped << nothing << false << true << Large << 0 << "";
    QTest::newRow("unzip a non-ASCII path") << true << QString::fromUtf8("Größe-ü") << gzipped << nothing << true << true << Large << 0 << "";
    QTest::newRow("unzip data that is not packed: copied unchanged") << true << data << plain << nothing << true << true << text << 0 << "";
    QTest::newRow("unzip an empty gzip stream") << true << data << emptyGzip << nothing << true << true << QByteArray() << 0 << "";
    QTest::newRow("unzip an empty file") << true << data << empty << nothing << true << true << QByteArray() << 0 << "";
    QTest::newRow("unzip corrupt data") << true << data << corrupt << nothing << true << false << QByteArray() << 0 << "";
    QTest::newRow("unzip, check sum wrong") << true << data << badCrc << nothing << true << false << QByteArray() << 0 << "";
    QTest::newRow("unzip a stream cut short") << true << data << truncated << nothing << true << false << QByteArray() << 0 << "";
    QTest::newRow("unzip a missing source") << true << data << nothing << nothing << true << false << QByteArray() << 0 << "No such file or directory";
    QTest::newRow("unzip a directory") << true << data << directory << nothing << true << false << QByteArray() << 0 << "Is a directory";
    QTest::newRow("unzip onto an existing target: untouched") << true << data << gzipped << installed << true << false << QByteArray() << 0 << "File exists";
    QTest::newRow("unzip, disk full half-way") << true << data << gzipped << nothing << true << false << QByteArray() << 65536 << "File too large";
    QTest::newRow("copy") << false << data << plain << nothing << true << true << text << 0 << "";
    QTest::newRow("copy, no journal") << false << data << plain << nothing << false << true << text << 0 << "";
    QTest::newRow("copy keeps packed bytes as they are") << false << data << gzipped << nothing << true << true << packed << 0 << "";
    QTest::newRow("copy, disk full half-way") << false << data << largeWithSecondName << nothing << true << false << QByteArray() << 65536 << "File too large";
    QTest::newRow("copy a missing source") << false << data << nothing << nothing << true << false << QByteArray() << 0 << "No such file or directory";
    QTest::newRow("unzip onto a dangling link: nothing written through it") << true << data << gzipped << danglingLink << true << false << QByteArray() << 0 << "File exists";
    QTest::newRow("unzip to a name of 255 bytes") << true << Longest << gzipped << nothing << true << true << Large << 0 << "";
    QTest::newRow("copy onto a dangling link: nothing written through it") << false << data << plain << danglingLink << true << false << QByteArray() << 0 << "File exists";
    QTest::newRow("copy to a name of 255 bytes") << false << Longest << plain << nothing << true << true << text << 0 << "";
    QTest::newRow("copy onto an existing target: untouched") << false << data << plain << installed << true << false << QByteArray() << 0 << "File exists";
    // clang-format on
}

void TestSlowFileOps::copyAndUnzip()
{
    QFETCH(bool, unzip);
    QFETCH(QString, name);
    QFETCH(Placing, source);
    QFETCH(Placing, target);
    QFETCH(bool, withJournal);
    QFETCH(bool, ok);
    QFETCH(QByteArray, result);
    QFETCH(int, diskFullAt);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    source(d, "src/" + name);
    makeDir(d, "src");
    makeDir(d, "dest");
    target(d, "dest/" + name);
    TreeSnapshot expected = TreeSnapshot::take(d);

    const QString sourcePath = d + "/src/" + name;
    const QString targetPath = d + "/dest/" + name;
    RollbackDataList journal;
    RollbackDataList* journalPointer = withJournal ? &journal : nullptr;
    std::unique_ptr<SlowFileOpSpecification> task;
    if (unzip)
        task = std::make_unique<FileUnzipTaskSpecification>(journalPointer, sourcePath, targetPath,
                                                            nullptr, 0.7);
    else
        task = std::make_unique<FileCopyTaskSpecification>(journalPointer, sourcePath, targetPath,
                                                           nullptr, 0.7);
    SignalRecorder recorder;
    recorder.watch(task.get(), "t");
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (diskFullAt > 0)
            limit = std::make_unique<FileSizeLimit>(rlim_t(diskFullAt));
        QVERIFY(runToEnd(task.get()));
    }

    const QString errorText =
        (unzip ? "Could not unzip '%1' to '%2'" : "Could not copy '%1' to '%2'");
    QCOMPARE(task->getErrorText(), errorText.arg(sourcePath, targetPath));
    if (ok) {
        // The work is one step: no partial progress on the way.
        QCOMPARE(recorder.events, QStringList({"t:progress 0.7", "t:finished"}));
        // A copy keeps the source's mode; unpacking makes a plain new file.
        expected.withFile("dest/" + name, result, unzip ? newFileMode() : 0640);
    } else {
        const QString message = errorText.arg(sourcePath, targetPath);
        QCOMPARE(recorder.events,
                 QStringList({"t:message " + (reason.isEmpty() ? message : message + ": " + reason),
                              "t:canceled"}));
        QCOMPARE(task->getState(), TaskSpecification::ErrorCanceled);
    }
    QCOMPARE(journal.toList().size(), ok && withJournal ? 1 : 0);
    if (!journal.isEmpty()) {
        QCOMPARE(journal.toList()[0].operation, RollbackData::CreateFile);
        QCOMPARE(journal.toList()[0].path, targetPath);
    }
    // Nothing else appears: no partial target and no scratch file.
    const TreeSnapshot after = TreeSnapshot::take(d);
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

void TestSlowFileOps::copyLinksOnlyWhereSafe_data()
{
    QTest::addColumn<bool>("secondName");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("linked"); // where the platform links at all
    QTest::newRow("a download of this user's with one name: linked") << false << false << true;
    QTest::newRow("a download with a second name: copied") << true << false << false;
    QTest::newRow("a download another user owns: copied") << false << true << false;
}

// A linked copy is the download itself under a second name; anything that
// could change it through another name or another owner is copied instead.
void TestSlowFileOps::copyLinksOnlyWhereSafe()
{
    QFETCH(bool, secondName);
    QFETCH(bool, otherOwner);
    QFETCH(bool, linked);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const QString d = tmp.path();
    makeDir(d, "src");
    makeDir(d, "dest");
    writeFile(d, "src/data", Large, 0750);
    const QByteArray source = QFile::encodeName(d + "/src/data");
    if (secondName)
        QVERIFY(::link(source.constData(), QFile::encodeName(d + "/other").constData()) == 0);
    if (otherOwner)
        QVERIFY(::chown(source.constData(), 65534, 65534) == 0);
    const bool platformLinks = [&] {
        const FileDescriptor probe(::open(source.constData(), O_RDONLY | O_CLOEXEC));
        const FileDescriptor dir(::open(QFile::encodeName(d).constData(), O_RDONLY | O_CLOEXEC));
        const bool made = FilePlatform::linkOpenFile(probe.get(), dir.get(), "probe");
        ::unlinkat(dir.get(), "probe", 0);
        return made;
    }();

    const QString targetPath = d + "/dest/data";
    RollbackDataList journal;
    FileCopyTaskSpecification task(&journal, d + "/src/data", targetPath, nullptr, 1.0);
    QVERIFY(runToEnd(&task));
    QCOMPARE(task.getState(), TaskSpecification::Finished);

    QCOMPARE(readFile(targetPath), Large);
    struct stat installed;
    struct stat download;
    QVERIFY(::lstat(QFile::encodeName(targetPath).constData(), &installed) == 0);
    QVERIFY(::lstat(source.constData(), &download) == 0);
    QCOMPARE(installed.st_mode & 07777, mode_t(0750));
    QCOMPARE(installed.st_ino == download.st_ino, linked && platformLinks);
    QCOMPARE(installed.st_uid, otherOwner && !linked ? ::geteuid() : download.st_uid);
    // No scratch name is left beside the installed file.
    QCOMPARE(QDir(d + "/dest").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"data"}));
}

void TestSlowFileOps::fullDiskNamesTheDisk_data()
{
    QTest::addColumn<bool>("unzip");
    QTest::newRow("copy") << false;
    QTest::newRow("unzip") << true;
}

// A target on a disk that fills up: besides the failure's own text with the
// system's reason, the user is told which disk to make room on; nothing is
// left on it.
void TestSlowFileOps::fullDiskNamesTheDisk()
{
    QFETCH(bool, unzip);
    SmallDisk disk(64 * 1024);
    // Without the small disk there is nothing to fill, so the test is skipped rather than failed.
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    // The target needs 400 KiB on a disk made with 64, so it runs full part of the way. The source
    // lies in the other temporary directory and takes no room there.
    const QByteArray bytes = varied(400 * 1024, 3);
    writeFile(tmp.path(), "src", unzip ? gzip(bytes) : bytes, 0644);
    makeDir(disk.path(), "lib");
    const QString sourcePath = tmp.filePath("src");
    const QString targetPath = disk.filePath("lib/big.dat");
    std::unique_ptr<SlowFileOpSpecification> task;
    if (unzip)
        task = std::make_unique<FileUnzipTaskSpecification>(nullptr, sourcePath, targetPath,
                                                            nullptr, 1.0);
    else
        task = std::make_unique<FileCopyTaskSpecification>(nullptr, sourcePath, targetPath, nullptr,
                                                           1.0);
    SignalRecorder recorder;
    recorder.watch(task.get(), "t");
    QVERIFY(runToEnd(task.get()));

    QCOMPARE(task->getState(), TaskSpecification::ErrorCanceled);
    // The order counts: the failure itself, then the line naming target and disk, then the
    // cancellation. The size limit in copyAndUnzip() gives a different error, for which no such
    // disk line is expected.
    QCOMPARE(recorder.events,
             QStringList({"t:message " + task->getErrorText() + ": No space left on device",
                          "t:error Not enough disk space to install " + targetPath + " on " +
                              disk.path() + ": No space left on device",
                          "t:canceled"}));
    // Hidden and System make the listing include names with a leading dot and broken links, so
    // such leftovers count too.
    QCOMPARE(QDir(disk.filePath("lib"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
}

void TestSlowFileOps::mountPointOfAPath()
{
    SmallDisk disk(16 * 1024);
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    QTemporaryDir outside;
    // The link lies in the ordinary temporary directory but leads to the small disk, so its own
    // location and its destination give different answers.
    QVERIFY(QFile::link(disk.path(), outside.filePath("link")));
    QCOMPARE(DiskFull::mountPoint(disk.path()), disk.path());
    // Not there yet: the nearest directory that is decides.
    QCOMPARE(DiskFull::mountPoint(disk.filePath("not/yet/there")), disk.path());
    // Through a link from another file system: where the bytes would go.
    QCOMPARE(DiskFull::mountPoint(outside.filePath("link/file")), disk.path());
    QCOMPARE(DiskFull::mountPoint(QStringLiteral("/")), QStringLiteral("/"));
    // Where the temporary directory is mounted depends on the machine, so the test can only
    // require that it is not the small disk.
    QVERIFY(DiskFull::mountPoint(outside.filePath("file")) != disk.path());
}
