#include "TestUpdatePublish.h"

#include "DevKey.h"
#include "ToolRun.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "app/Configuration.h"
#include "crypto/VerifyingKey.h"
#include "patch/PatchList.h"
#include "plan/FileSpecifications.h"
#include "plan/MakeDownloadReplaceListFunc.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int Version = 13;

ToolRun publish(const QStringList& arguments, const ToolRun::Options& options = {})
{
    return ToolRun::run(QStringLiteral(UPDATE_PUBLISH), arguments, options);
}

QByteArray bytesFor(const QString& name, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    const QByteArray seed = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed[i % seed.size()] + i / 7);
    return data;
}

// The release: section -> path -> size. Names a product ini must carry
// through its own escaping.
const QMap<QString, QMap<QString, int>>& release()
{
    static const QMap<QString, QMap<QString, int>> files{
        {"client",
         {{"read me.txt", 120},
          {"we=ird;name[x]%.txt", 33},
          {"ünïcödé/файл.txt", 64},
          {"lib/a.dylib", 300000},
          {"lib/sub/deep.bin", 70000},
          {"empty.txt", 0},
          // A byte order mark is a character of the name like any other.
          {QString::fromUtf8("\xEF\xBB\xBF"
                             "bom first.txt"),
           12},
          {"Resources/de.lproj/Localizable.strings", 900}}},
        {"bin_macosx", {{"MacOS/vedizidav_ura", 5000}}},
        {"data files", {{"sounds/click one.ogg", 4096}}},
    };
    return files;
}

QStringList sectionArguments(const QString& root)
{
    QStringList arguments;
    for (auto it = release().cbegin(); it != release().cend(); ++it)
        arguments << "-s" << it.key() + "=" + root + "/" + it.key();
    return arguments;
}

QStringList baseArguments(const QString& output, const QString& root)
{
    return QStringList{"-t",  QString::number(Version), "-k", DevKey::privateKeyPath(), "-o",
                       output} +
           sectionArguments(root);
}

// Entry values of the published product ini as the updater's reader sees
// them: section -> key -> value.
QMap<QString, QMap<QString, QString>> readProductIni(const QString& path)
{
    QSettings ini(path, QSettings::IniFormat);
    QMap<QString, QMap<QString, QString>> result;
    for (const QString& group : ini.childGroups()) {
        ini.beginGroup(group);
        for (const QString& key : ini.allKeys())
            result[group][key] = ini.value(key).toString();
        ini.endGroup();
    }
    return result;
}

} // namespace

void TestUpdatePublish::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString root = dir.filePath("release");
    for (auto section = release().cbegin(); section != release().cend(); ++section)
        for (auto file = section.value().cbegin(); file != section.value().cend(); ++file)
            QVERIFY(treebuilder::writeFileAt(root + "/" + section.key() + "/" + file.key(),
                                             bytesFor(file.key(), file.value())));
    // The previous release had a file the new one lacks, and one it keeps.
    QVERIFY(treebuilder::writeFileAt(dir.filePath("previous/client/old stuff/gone.txt"), "old"));
    QVERIFY(treebuilder::writeFileAt(dir.filePath("previous/client/read me.txt"), "older"));
    QVERIFY(
        treebuilder::writeFileAt(dir.filePath("previous/bin_macosx/MacOS/helper"), "old helper"));

    mirror = dir.filePath("mirror");
    const ToolRun result = publish(
        baseArguments(mirror, root) +
        QStringList{"--pack", "*.dylib", "--pack", "*.strings", "--delete", "plugins/obsolete.so",
                    "--previous", "client=" + dir.filePath("previous/client"), "--previous",
                    "bin_macosx=" + dir.filePath("previous/bin_macosx")});
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QVERIFY(result.out.contains("published version 13: 10 files (2 packed), 3 removals"));

    // openssl reads the bare DER of the development key, not its padded block.
    QByteArray der = treebuilder::readFile(DevKey::privateKeyPath());
    const int length = 4 + quint8(der[2]) * 256 + quint8(der[3]);
    QVERIFY(quint8(der[0]) == 0x30 && quint8(der[1]) == 0x82);
    QVERIFY(treebuilder::writeFileAt(dir.filePath("dev.der"), der.left(length)));
    publicPem = dir.filePath("dev_public.pem");
    const ToolRun key =
        ToolRun::run("openssl", {"pkey", "-inform", "DER", "-in", dir.filePath("dev.der"),
                                 "-pubout", "-out", publicPem});
    QVERIFY2(key.exitCode == 0, key.describe().constData());
}

void TestUpdatePublish::signatureVerifiesWithOpenssl()
{
    const QString ini = QString("%1/%2/client_macosx.ini").arg(mirror).arg(Version);
    QCOMPARE(QFileInfo(ini + ".sig").size(), 128);
    const QStringList pss{"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:8",
                          "-sigopt", "rsa_mgf1_md:sha1"};
    const ToolRun verify = ToolRun::run(
        "openssl", QStringList{"dgst", "-sha1", "-verify", publicPem, "-signature", ini + ".sig"} +
                       pss + QStringList{ini});
    QVERIFY2(verify.exitCode == 0 && verify.out.contains("Verified OK"),
             verify.describe().constData());
}

void TestUpdatePublish::digestsAndSizesMatchIndependentTools()
{
    const QString versionDir = QString("%1/%2").arg(mirror).arg(Version);
    const auto ini = readProductIni(versionDir + "/client_macosx.ini");
    int checked = 0;
    for (auto section = ini.cbegin(); section != ini.cend(); ++section) {
        if (section.key() == "delete")
            continue;
        for (auto entry = section.value().cbegin(); entry != section.value().cend(); ++entry) {
            const QString file = versionDir + "/" + section.key() + "/" + entry.key();
            const QStringList fields = entry.value().split("::");
            QVERIFY2(fields.size() == 2 || fields.size() == 5, qPrintable(entry.value()));
            const ToolRun md5sum = ToolRun::run("md5sum", {file});
            QVERIFY2(md5sum.exitCode == 0, md5sum.describe().constData());
            QCOMPARE(QString::fromLatin1(md5sum.out.left(32)), fields[0]);
            const ToolRun stat = ToolRun::run("stat", {"-c", "%s", file});
            QCOMPARE(QString::fromLatin1(stat.out.trimmed()), fields[1]);
            ++checked;
        }
    }
    QCOMPARE(checked, 10);
}

void TestUpdatePublish::packedFilesUnpackToTheOriginals()
{
    const QString versionDir = QString("%1/%2").arg(mirror).arg(Version);
    const auto ini = readProductIni(versionDir + "/client_macosx.ini");
    const QStringList packed{"lib/a.dylib", "Resources/de.lproj/Localizable.strings"};
    for (const QString& path : packed) {
        QVERIFY2(ini["client"].contains(path + ".gz"), qPrintable(path));
        QVERIFY(!QFileInfo::exists(versionDir + "/client/" + path));
        const ToolRun gunzip =
            ToolRun::run("gzip", {"-dc", versionDir + "/client/" + path + ".gz"});
        QVERIFY2(gunzip.exitCode == 0, gunzip.describe().constData());
        const QByteArray original = bytesFor(path, release()["client"][path]);
        QCOMPARE(gunzip.out, original);
        const QStringList fields = ini["client"][path + ".gz"].split("::");
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields[2],
                 QString(QCryptographicHash::hash(original, QCryptographicHash::Md5).toHex()));
        QCOMPARE(fields[3], QString::number(original.size()));
        QCOMPARE(fields[4], path);
    }
}

// The updater's own plan builder, on an empty installation, must plan
// exactly the published files and the removals that exist there.
void TestUpdatePublish::planBuilderReadsExactlyTheRelease()
{
    QTemporaryDir install;
    const QString root = install.filePath("Client.app/Contents/MacOS");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(treebuilder::writeFileAt(root + "/old stuff/gone.txt", "old"));
    QVERIFY(treebuilder::writeFileAt(root + "/plugins/obsolete.so", "x"));
    QVERIFY(treebuilder::writeFileAt(root + "/../MacOS/helper", "old helper"));
    Configuration::setAppRootPathOverride(root);
    QTemporaryDir session;
    QVERIFY(QFile::copy(QString("%1/%2/client_macosx.ini").arg(mirror).arg(Version),
                        session.filePath("client_macosx.ini")));
    Configuration configuration;
    configuration.tempDir = session.path();
    configuration.updateType = "client_macosx";
    MakeDownloadReplaceListFunc builder(&configuration);
    const bool built = builder.run();
    Configuration::setAppRootPathOverride(QString());
    QVERIFY(built);
    const FileSpecifications& plan = builder.getPlan();

    QSet<QString> planned;
    for (const FileDownloadSpecification& file : plan.downloadList) {
        planned.insert(file.section + "/" + file.fileName);
        QVERIFY(file.md5.size() == 32);
    }
    QSet<QString> expected;
    for (auto section = release().cbegin(); section != release().cend(); ++section)
        for (auto file = section.value().cbegin(); file != section.value().cend(); ++file) {
            const bool packed = file.key().endsWith(".dylib") || file.key().endsWith(".strings");
            expected.insert(section.key() + "/" + file.key() + (packed ? ".gz" : ""));
        }
    QCOMPARE(planned, expected);
    QCOMPARE(plan.replaceList.size(), 10);
    QSet<QString> destinations;
    for (const FileReplaceSpecification& file : plan.replaceList)
        destinations.insert(file.destFileName(QString()));
    QVERIFY(destinations.contains("lib/a.dylib"));
    QVERIFY(destinations.contains("../MacOS/vedizidav_ura"));
    QVERIFY(destinations.contains("ünïcödé/файл.txt"));
    QVERIFY(destinations.contains("we=ird;name[x]%.txt"));
    QStringList deletes = plan.deleteList.toList();
    deletes.sort();
    QCOMPARE(deletes,
             QStringList({"../MacOS/helper", "old stuff/gone.txt", "plugins/obsolete.so"}));
}

namespace {

// A small valid release (client/a.txt) that a row of a table changes.
struct Release
{
    QString work;
    QString root;   // holds one directory per section
    QString output; // work/out
    QStringList arguments;

    explicit Release(const QString& work)
        : work(work)
        , root(work + "/release")
        , output(work + "/out")
    {
        file("client/a.txt", "a");
        arguments = QStringList{"-t", "5",    "-k", DevKey::privateKeyPath(),
                                "-o", output, "-s", "client=" + root + "/client"};
    }
    void file(const QString& path, const QByteArray& data = "x") const
    {
        QVERIFY(treebuilder::writeFileAt(root + "/" + path, data));
    }
    // A file whose name is given as the bytes it has on disk; removed here,
    // as QTemporaryDir cannot remove what it cannot name.
    void rawFile(const QByteArray& path)
    {
        const QByteArray full = QFile::encodeName(root) + "/" + path;
        const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY2(fd >= 0, full.constData());
        ::close(fd);
        rawFiles << full;
    }
    ~Release()
    {
        for (const QByteArray& path : std::as_const(rawFiles))
            ::unlink(path.constData());
    }
    QList<QByteArray> rawFiles;
    void section(const QString& name) { arguments << "-s" << name + "=" + root + "/" + name; }
    void setKey(const QString& path) { arguments[3] = path; }
    QString keyCopy(const QByteArray& bytes, int mode) const
    {
        const QString path = work + "/key";
        treebuilder::writeFileAt(path, bytes);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        return path;
    }
};

using ReleaseChange = std::function<void(Release&)>;

} // namespace

Q_DECLARE_METATYPE(ReleaseChange)

void TestUpdatePublish::refusals_data()
{
    QTest::addColumn<ReleaseChange>("change");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // all in the message
    // Refused before anything is written: what the output directory holds
    // afterwards, as it held it before; null: there is none.
    QTest::addColumn<QStringList>("outputLeft");

    const auto row = [](const char* name, int exitCode, const QStringList& expected,
                        const ReleaseChange& change,
                        const QStringList& outputLeft = QStringList()) {
        QTest::newRow(name) << change << exitCode << expected << outputLeft;
    };
    // clang-format off
    // The command line.
    row("no arguments", 2, {"is required"}, [](Release& r) { r.arguments.clear(); });
    row("unknown option", 2, {"frobnicate"}, [](Release& r) { r.arguments << "--frobnicate"; });
    row("version not a number", 2, {"'x5' is not a number"}, [](Release& r) { r.arguments[1] = "x5"; });
    row("version 0", 2, {"the target version must be 1 or more, not 0"}, [](Release& r) { r.arguments[1] = "0"; });
    row("version given twice", 2, {"--target-version is given 2 times; it takes one value"}, [](Release& r) { r.arguments << "-t" << "6"; });
    row("output given twice", 2, {"--output is given 2 times"}, [](Release& r) { r.arguments << "-o" << r.work + "/other"; });
    row("invalid pack pattern", 2, {"--pack '[a' is not a valid pattern"}, [](Release& r) { r.arguments << "--pack" << "[a"; });
    row("level 0", 2, {"--level must be from 1 to 9"}, [](Release& r) { r.arguments << "--level" << "0"; });
    row("level 10", 2, {"--level must be from 1 to 9"}, [](Release& r) { r.arguments << "--level" << "10"; });
    row("section without directory", 2, {"wants NAME=DIR"}, [](Release& r) { r.arguments << "-s" << "data"; });
    row("section named delete", 2, {"name of the list of removed"}, [](Release& r) { r.file("delete/b.txt"); r.section("delete"); });
    row("section ..", 2, {"'..' is not a directory name"}, [](Release& r) { r.arguments << "-s" << ".." + QString("=") + r.root; });
    row("section .", 2, {"'.' is not a directory name"}, [](Release& r) { r.arguments << "-s" << "." + QString("=") + r.root; });
    row("sections differing in case", 2, {"'client' and 'Client' differ only in letter case"}, [](Release& r) { r.file("Client/b.txt"); r.section("Client"); });
    row("section named like the product ini", 2, {"'Client_MacOSX.ini' is the name of the product ini"}, [](Release& r) { r.file("Client_MacOSX.ini/b.txt"); r.section("Client_MacOSX.ini"); });
    row("section named like the patch list", 2, {"'client_macosx.PATCHES' is the name of the patch list"}, [](Release& r) { r.file("client_macosx.PATCHES/b.txt"); r.section("client_macosx.PATCHES"); });
    row("section named patches", 2, {"'Patches' is the directory of the binary patches"}, [](Release& r) { r.file("Patches/b.txt"); r.section("Patches"); });
    row("negative --patches", 2, {"'-1' is not a number of 0 or more"}, [](Release& r) { r.arguments << "--patches" << "-1"; });
    row("removed path with ..", 2, {"'../etc/passwd' has an empty, \".\" or \"..\" component"}, [](Release& r) { r.arguments << "--delete" << "../etc/passwd"; });
    row("removed path with .", 2, {"'lib/./a' has an empty"}, [](Release& r) { r.arguments << "--delete" << "lib/./a"; });
    row("removed path with empty component", 2, {"'lib//a' has an empty"}, [](Release& r) { r.arguments << "--delete" << "lib//a"; });
    row("removed path ending in /", 2, {"'lib/' has an empty"}, [](Release& r) { r.arguments << "--delete" << "lib/"; });
    row("absolute removed path", 2, {"'/etc/passwd' is absolute"}, [](Release& r) { r.arguments << "--delete" << "/etc/passwd"; });
    // The key, checked before anything is copied.
    row("missing key", 1, {"cannot read the private key file"}, [](Release& r) { r.setKey(r.work + "/nope.key"); });
    row("public key", 1, {"is a public key"}, [](Release& r) { r.setKey(DevKey::publicKeyPath()); });
    row("garbage key", 1, {"cannot sign with the key file"}, [](Release& r) { r.setKey(r.keyCopy(QByteArray(2048, 'g'), 0600)); });
    row("PEM private key", 1, {"is a PEM file", "DER", "openssl rsa -in"}, [](Release& r) { r.setKey(r.keyCopy("-----BEGIN PRIVATE KEY-----\nMIIC\n-----END PRIVATE KEY-----\n", 0600)); });
    row("PEM public key", 1, {"is a PEM public key"}, [](Release& r) { r.setKey(r.keyCopy("-----BEGIN PUBLIC KEY-----\nMIGf\n-----END PUBLIC KEY-----\n", 0644)); });
    // The files.
    row("unreadable section", 1, {"cannot read the section 'data' directory"}, [](Release& r) { r.section("data"); });
    row("empty release", 1, {"the release is empty"}, [](Release& r) { QVERIFY(QFile::remove(r.root + "/client/a.txt")); });
    row("output not empty", 1, {"exists and is not empty"}, [](Release& r) { QVERIFY(treebuilder::writeFileAt(r.output + "/5/something", "x")); }, {"5"});
    row("output inside the release", 1, {"lies inside the directory", "section 'client'"}, [](Release& r) { r.output = r.root + "/client/mirror"; r.arguments[5] = r.output; });
    row("symbolic link", 1, {"link.txt' is a symbolic link"}, [](Release& r) { QVERIFY(QFile::link(r.root + "/client/a.txt", r.root + "/client/link.txt")); });
    row("name not UTF-8", 1, {"caf\\xe9.txt' is not valid UTF-8"}, [](Release& r) { r.rawFile("client/caf\xe9.txt"); });
    row("control byte", 1, {"'a\\x1bb.txt' contains a control character"}, [](Release& r) { r.file("client/a\x1b" "b.txt"); });
    row("backslash", 1, {"'a\\b.txt' contains a backslash"}, [](Release& r) { r.file("client/a\\b.txt"); });
    row("packed name clash", 1, {"would be packed onto"}, [](Release& r) { r.file("client/b.dylib"); r.file("client/b.dylib.gz"); r.arguments << "--pack" << "*.dylib"; });
    row("every problem at once", 1, {"'a\\b.txt' contains a backslash", "link.txt' is a symbolic link"}, [](Release& r) { r.file("client/a\\b.txt"); QVERIFY(QFile::link(r.root + "/client/a.txt", r.root + "/client/link.txt")); });
    // Names that meet in the session directory or on the client's disk.
    row("same key in two sections", 1, {"'client/a.txt' and 'data/a.txt' are the same file in the session directory"}, [](Release& r) { r.file("data/a.txt"); r.section("data"); });
    row("names differing in case", 1, {"'client/A.txt'", "'client/a.txt'", "differ only in letter case"}, [](Release& r) { r.file("client/A.txt"); });
    row("names differing in normalization", 1, {"Unicode normalization"}, [](Release& r) { r.file(QString::fromUtf8("client/caf\xc3\xa9.txt")); r.file(QString::fromUtf8("client/cafe\xcc\x81.txt")); });
    row("file where a directory is needed", 1, {"'data/LIB/x.txt' needs a directory", "where 'client/lib' is a file"}, [](Release& r) { r.file("client/lib"); r.file("data/LIB/x.txt"); r.section("data"); });
    row("packed and plain meet when installed", 1, {"'client/A.dylib.gz' and 'data/a.dylib'", "in the installation"}, [](Release& r) { r.file("client/A.dylib"); r.file("data/a.dylib"); r.section("data"); r.arguments << "--pack" << "A.dylib"; });
    row("named like the product ini", 1, {"'client/client_macosx.ini' has the name of the product ini"}, [](Release& r) { r.file("client/client_macosx.ini"); });
    row("named like its signature", 1, {"'client/CLIENT_macosx.ini.sig' has the name of the product ini"}, [](Release& r) { r.file("client/CLIENT_macosx.ini.sig"); });
    row("named like a displaced old copy", 1, {"'client/_old_a.txt' has the name that the updater gives the installed copy of 'client/a.txt'"}, [](Release& r) { r.file("client/_old_a.txt"); });
    row("removes a file it installs", 1, {"removed path 'A.TXT' is a file of the release"}, [](Release& r) { r.arguments << "--delete" << "A.TXT"; });
    // Names the updater keeps for itself in the installation root.
    row("the updater's settings", 1, {"'client/update.ini' would be installed as 'update.ini', a name the updater keeps for itself"}, [](Release& r) { r.file("client/update.ini"); });
    row("the journal, other case", 1, {"'client/.Install-Journal' would be installed as '.Install-Journal'"}, [](Release& r) { r.file("client/.Install-Journal"); });
    row("below the lock's name", 1, {"'client/.update.lock/x' would be installed as '.update.lock/x'"}, [](Release& r) { r.file("client/.update.lock/x"); });
    row("removes the mirror list", 1, {"removed path 'Mirrors.ini' is a name the updater keeps for itself"}, [](Release& r) { r.arguments << "--delete" << "Mirrors.ini"; });
    // clang-format on
}

void TestUpdatePublish::refusals()
{
    QFETCH(ReleaseChange, change);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, outputLeft);
    QTemporaryDir work;
    Release release(work.path());
    change(release);
    if (QTest::currentTestFailed())
        return;

    // The dry run refuses what the publication refuses, and first.
    for (const bool dryRun : {true, false}) {
        const ToolRun result =
            publish(dryRun ? release.arguments + QStringList{"--check"} : release.arguments);
        QVERIFY2(result.exitCode == exitCode, result.describe().constData());
        for (const QString& text : expected)
            QVERIFY2(result.err.contains(text.toUtf8()), result.describe().constData());
        // Refused before anything is written: no output directory, or the
        // one that was there as it was.
        if (!outputLeft.isEmpty())
            QCOMPARE(QDir(release.output)
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     outputLeft);
        else
            QVERIFY2(!QFileInfo::exists(release.output), qPrintable(release.output));
    }
}

void TestUpdatePublish::checkShowsTheDifferenceAndWritesNothing_data()
{
    QTest::addColumn<bool>("publishedBefore"); // version 4 in the output tree
    QTest::addColumn<bool>("previousGiven");   // --previous of version 4
    QTest::addColumn<QString>("comparedWith");
    QTest::newRow("published version") << true << false << "version 4 published in";
    // The published one is what installations have, and wins.
    QTest::newRow("published and --previous") << true << true << "version 4 published in";
    QTest::newRow("--previous only") << false << true << "the --previous directories";
    QTest::newRow("nothing to compare with") << false << false << QString();
}

// A dry run prints what the release holds and how it differs from the one
// before it, by what installations get (a packed file by its content), and
// leaves the output tree, its mode included, as it was.
void TestUpdatePublish::checkShowsTheDifferenceAndWritesNothing()
{
    QFETCH(bool, publishedBefore);
    QFETCH(bool, previousGiven);
    QFETCH(QString, comparedWith);
    QTemporaryDir work;
    Release old(work.path() + "/4");
    old.output = work.filePath("out");
    old.arguments = QStringList{"-t",     "4",        "-k", DevKey::privateKeyPath(),
                                "-o",     old.output, "-s", "client=" + old.root + "/client",
                                "--pack", "*.dylib"};
    old.file("client/lib/b.dylib", "library 4");
    old.file("client/gone.txt", "gone");
    old.file("client/same.dylib", "unchanged, packed in 4 only");
    if (publishedBefore) {
        const ToolRun result = publish(old.arguments);
        QVERIFY2(result.exitCode == 0, result.describe().constData());
    }
    QVERIFY(QDir().mkpath(old.output));
    QVERIFY(
        QFile::setPermissions(old.output, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Release release(work.path() + "/5");
    release.output = old.output;
    release.arguments[5] = release.output;
    release.file("client/lib/b.dylib", "library 5, longer");
    release.file("client/new.txt", "new");
    release.file("client/same.dylib", "unchanged, packed in 4 only");
    release.arguments << "--pack"
                      << "b.dylib";
    if (previousGiven)
        release.arguments << "--previous"
                          << "client=" + old.root + "/client";
    const TreeSnapshot before = TreeSnapshot::take(work.path());

    const ToolRun result = publish(release.arguments + QStringList{"--check"});
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    const QString out = QString::fromUtf8(result.out);
    QVERIFY2(out.contains("4 files (1 packed), 48 bytes before packing"), qPrintable(out));
    QVERIFY2(out.contains("the output directory " + release.output + " has mode 0700"),
             qPrintable(out));
    QVERIFY2(out.endsWith("nothing was written; the release can be published\n"), qPrintable(out));
    if (comparedWith.isEmpty()) {
        QVERIFY2(out.contains("no previous release to compare with"), qPrintable(out));
    } else {
        for (const QString& line :
             {"compared with " + comparedWith, QString("  added     1 file, 3 bytes"),
              QString("  changed   1 file, 17 bytes"), QString("  removed   1 file, 4 bytes"),
              QString("  unchanged 2 files"), QString("  + 'new.txt' (3 bytes)"),
              QString("  ~ 'lib/b.dylib' (17 bytes, was 9 bytes)"),
              QString("  - 'gone.txt' (4 bytes)")})
            QVERIFY2(out.contains(line), qPrintable(out));
    }
    const TreeSnapshot after = TreeSnapshot::take(work.path());
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

void TestUpdatePublish::warnings_data()
{
    QTest::addColumn<ReleaseChange>("change");
    QTest::addColumn<QString>("expected");

    const auto row = [](const char* name, const QString& expected, const ReleaseChange& change) {
        QTest::newRow(name) << change << expected;
    };
    // clang-format off
    row("key readable by others", "can be read or changed by group or others (mode 0644)", [](Release& r) { r.setKey(r.keyCopy(treebuilder::readFile(DevKey::privateKeyPath()), 0644)); });
    row("pack pattern matching nothing", "--pack 'docs/*.txt' matches no file", [](Release& r) { r.arguments << "--pack" << "docs/*.txt"; });
    row("empty section", "section 'data' (", [](Release& r) { QVERIFY(QDir().mkpath(r.root + "/data")); r.section("data"); });
    row("executable the updater will not mark", "'bin/run.sh' of section 'client' is executable, but the updater installs it without its execute bit (only the names vedizidav_ura, update, QtCore, QtGui, QtNetwork and files ending in .dylib get it)", [](Release& r) { r.file("client/bin/run.sh"); QVERIFY(QFile::setPermissions(r.root + "/client/bin/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)); });
    // clang-format on
}

// Executables that the updater does mark as such are published without a
// word, as are plain files.
void TestUpdatePublish::executablesTheUpdaterMarksNeedNoWarning()
{
    QTemporaryDir work;
    Release release(work.path());
    for (const char* path : {"client/lib/libx.dylib", "client/MacOS/vedizidav_ura"}) {
        release.file(path);
        QVERIFY(QFile::setPermissions(release.root + "/" + path,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const ToolRun result = publish(release.arguments);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QVERIFY2(!result.err.contains("warning"), result.describe().constData());
}

// An output directory that others could not read or enter (a web server
// would answer 403 for the whole tree) is opened up, with a note.
void TestUpdatePublish::closedOutputDirectoryIsOpened()
{
    QTemporaryDir work;
    Release release(work.path());
    QVERIFY(QDir().mkpath(release.output));
    QVERIFY(QFile::setPermissions(release.output,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ToolRun result = publish(release.arguments);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QVERIFY2(result.err.contains("the output directory " + QFile::encodeName(release.output) +
                                 " had mode 0700; it is now 0755"),
             result.describe().constData());
    const QFile::Permissions others = QFile::ReadOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(release.output).permissions() & others, others);
}

// Published all the same, with a warning.
void TestUpdatePublish::warnings()
{
    QFETCH(ReleaseChange, change);
    QFETCH(QString, expected);
    QTemporaryDir work;
    Release release(work.path());
    change(release);
    if (QTest::currentTestFailed())
        return;

    const ToolRun result = publish(release.arguments);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QVERIFY2(result.err.startsWith("update-publish: warning: "), result.describe().constData());
    QVERIFY2(result.err.contains(expected.toUtf8()), result.describe().constData());
    QVERIFY(QFileInfo::exists(release.output + "/5/client/a.txt"));
}

void TestUpdatePublish::packPatternsMatchPathOrName_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("packed");

    // clang-format off
    QTest::newRow("name pattern, any directory") << QStringList{"*.wav"} << QStringList{"c.wav", "sounds/a.wav", "sounds/deep/b.wav"};
    QTest::newRow("path pattern") << QStringList{"sounds/*.wav"} << QStringList{"sounds/a.wav"};
    QTest::newRow("path pattern, one level deeper") << QStringList{"sounds/*/*.wav"} << QStringList{"sounds/deep/b.wav"};
    QTest::newRow("exact path") << QStringList{"lib/x.dylib"} << QStringList{"lib/x.dylib"};
    QTest::newRow("both kinds") << QStringList{"sounds/*.wav", "*.dylib"} << QStringList{"lib/x.dylib", "sounds/a.wav"};
    // clang-format on
}

void TestUpdatePublish::packPatternsMatchPathOrName()
{
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, packed);
    QTemporaryDir work;
    Release release(work.path());
    for (const QString path : {"sounds/a.wav", "sounds/deep/b.wav", "c.wav", "lib/x.dylib"})
        release.file("client/" + path, path.toUtf8());
    for (const QString& pattern : patterns)
        release.arguments << "--pack" << pattern;

    const ToolRun result = publish(release.arguments);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QStringList actual;
    for (const QString& key :
         readProductIni(release.output + "/5/client_macosx.ini")["client"].keys())
        if (key.endsWith(".gz"))
            actual << key.chopped(3);
    QCOMPARE(actual, packed);
}

void TestUpdatePublish::packingLevel_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("extraFlags"); // the gzip header's XFL byte

    // zlib marks level 9 as "maximum compression" (2), level 1 as "fastest"
    // (4) and every other level with 0.
    QTest::newRow("default") << QStringList{} << 0;
    QTest::newRow("level 1") << QStringList{"--level", "1"} << 4;
    QTest::newRow("level 6") << QStringList{"--level", "6"} << 0;
    QTest::newRow("level 9") << QStringList{"--level", "9"} << 2;
}

void TestUpdatePublish::packingLevel()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, extraFlags);
    QTemporaryDir work;
    Release release(work.path());
    const QByteArray data = treebuilder::varied(300000, 7);
    release.file("client/lib/a.dylib", data);
    release.arguments << "--pack"
                      << "*.dylib" << arguments;

    const ToolRun result = publish(release.arguments);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    const QString packed = release.output + "/5/client/lib/a.dylib.gz";
    const QByteArray bytes = treebuilder::readFile(packed);
    QVERIFY(bytes.size() > 10 && bytes.size() < data.size());
    QCOMPARE(int(quint8(bytes[8])), extraFlags);
    const ToolRun gunzip = ToolRun::run("gzip", {"-dc", packed});
    QCOMPARE(gunzip.out, data);
}

void TestUpdatePublish::replaceSwapsTheWholeVersion()
{
    QTemporaryDir work;
    const QString root = work.filePath("release");
    QVERIFY(treebuilder::writeFileAt(root + "/client/new.txt", "new"));
    const QString output = work.filePath("out");
    QVERIFY(treebuilder::writeFileAt(output + "/5/client/stale.txt", "stale"));
    QVERIFY(treebuilder::writeFileAt(output + "/4/client_macosx.ini", "older version"));
    const ToolRun result = publish({"-t", "5", "-k", DevKey::privateKeyPath(), "-o", output, "-s",
                                    "client=" + root + "/client", "--replace"});
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QVERIFY(QFileInfo::exists(output + "/5/client/new.txt"));
    QVERIFY(!QFileInfo::exists(output + "/5/client/stale.txt"));
    QCOMPARE(treebuilder::readFile(output + "/4/client_macosx.ini"), QByteArray("older version"));
    QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"4", "5"}));
}

namespace {

QByteArray noise(const QByteArray& seed, int size)
{
    QByteArray data;
    for (int i = 0; data.size() < size; ++i)
        data += QCryptographicHash::hash(seed + QByteArray::number(i), QCryptographicHash::Md5);
    return data.left(size);
}

// The content of a file of the three versions of the patched release:
// version -> bytes, empty where the version lacks the file.
struct PatchedFile
{
    QString path;
    QByteArray versions[3];
    bool packedIn[3] = {false, false, false};
};

QList<PatchedFile> patchedRelease()
{
    auto edits = [](const QByteArray& seed, int size) {
        PatchedFile file;
        QByteArray data = noise(seed, size);
        for (int v = 0; v < 3; ++v) {
            data.replace(size / 4 * (v + 1), 20, noise(seed + QByteArray::number(v), 20));
            file.versions[v] = data;
        }
        return file;
    };
    PatchedFile big = edits("big", 200000);
    big.path = "client/big.bin";
    // Packed in version 1: its base there is what the .gz unpacks to.
    PatchedFile wasPacked = edits("was packed", 30000);
    wasPacked.path = "client/was-packed.bin";
    wasPacked.packedIn[0] = true;
    PatchedFile packed = edits("packed", 50000);
    packed.path = "client/lib/p.dylib";
    packed.packedIn[0] = packed.packedIn[1] = packed.packedIn[2] = true;
    PatchedFile small = edits("small", 4095);
    small.path = "client/small.txt";
    PatchedFile same{"client/same.bin", {}, {}};
    PatchedFile noisy{"client/noisy.bin", {}, {}};
    PatchedFile added{"client/added.bin", {}, {}};
    for (int v = 0; v < 3; ++v) {
        same.versions[v] = noise("same", 10000);
        noisy.versions[v] = noise("noisy" + QByteArray::number(v), 10000);
    }
    added.versions[2] = noise("added", 10000);
    return {big, wasPacked, packed, small, same, noisy, added};
}

QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

void TestUpdatePublish::patchesFromEarlierVersions_data()
{
    QTest::addColumn<QStringList>("options");
    // "path from version", sorted.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("the default, 3 versions")
        << QStringList()
        << QStringList{"client/big.bin from 1",        "client/big.bin from 2",
                       "client/lib/p.dylib from 1",    "client/lib/p.dylib from 2",
                       "client/was-packed.bin from 1", "client/was-packed.bin from 2"}
        << false;
    QTest::newRow("--patches 1") << QStringList{"--patches", "1"}
                                 << QStringList{"client/big.bin from 2",
                                                "client/lib/p.dylib from 2",
                                                "client/was-packed.bin from 2"}
                                 << false;
    QTest::newRow("--patches 0") << QStringList{"--patches", "0"} << QStringList() << false;
    // Version 1's copy of big.bin no longer has its listed content.
    QTest::newRow("a damaged base")
        << QStringList()
        << QStringList{"client/big.bin from 2", "client/lib/p.dylib from 1",
                       "client/lib/p.dylib from 2", "client/was-packed.bin from 1",
                       "client/was-packed.bin from 2"}
        << true;
}

// Version 3 of a release gets patches from versions 1 and 2 for the files
// that changed (a packed one from and to what it unpacks to), and none for
// small, unchanged, new or unpatchable files; the list is signed and every patch makes the new
// file from the old one with zstd's own tool. --check counts the same
// patches and writes nothing.
void TestUpdatePublish::patchesFromEarlierVersions()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, expected);
    QFETCH(bool, damaged);
    const QString zstd = QStandardPaths::findExecutable("zstd");
    if (zstd.isEmpty())
        QSKIP("zstd's command line tool checks the patches (scripts/install-deps.sh installs it)");
    QTemporaryDir work;
    const QString out = work.filePath("out");
    const QList<PatchedFile> files = patchedRelease();
    QStringList published[3];
    for (int v = 0; v < 3; ++v) {
        published[v] =
            QStringList{"-t", QString::number(v + 1),
                        "-k", DevKey::privateKeyPath(),
                        "-o", out,
                        "-s", QString("client=%1/r%2/client").arg(work.path()).arg(v + 1)};
        for (const PatchedFile& file : files) {
            if (!file.versions[v].isNull())
                QVERIFY(treebuilder::writeFileAt(
                    QString("%1/r%2/%3").arg(work.path()).arg(v + 1).arg(file.path),
                    file.versions[v]));
            if (file.packedIn[v])
                published[v] << "--pack" << file.path.section('/', 1);
        }
    }
    for (int v = 0; v < 2; ++v) {
        const ToolRun result = publish(published[v]);
        QVERIFY2(result.exitCode == 0, result.describe().constData());
    }

    if (damaged)
        QVERIFY(treebuilder::writeFileAt(out + "/1/client/big.bin", noise("damage", 200000)));
    const TreeSnapshot before = TreeSnapshot::take(work.path());
    const ToolRun check = publish(published[2] + options + QStringList{"--check"});
    QVERIFY2(check.exitCode == 0, check.describe().constData());
    const QString shown = QString::fromUtf8(check.out);
    if (!options.contains("0"))
        QVERIFY2(shown.contains(QString("  %1 patches, ").arg(expected.size())), qPrintable(shown));
    for (const QString& patch : expected)
        QVERIFY2(shown.contains("  > '" + patch.section(' ', 0, 0) + "' from version " +
                                patch.section(' ', -1)),
                 qPrintable(shown));
    const TreeSnapshot after = TreeSnapshot::take(work.path());
    QVERIFY2(after == before, qPrintable(after.diff(before)));

    const ToolRun result = publish(published[2] + options);
    QVERIFY2(result.exitCode == 0, result.describe().constData());
    QCOMPARE(result.err.contains("big.bin' is not what the product ini of version 1 says (other "
                                 "content); no patch from it"),
             damaged);
    const QString version = out + "/3/";
    const QString listPath = version + PatchList::fileName("client_macosx");
    if (expected.isEmpty()) {
        QVERIFY(!QFileInfo::exists(listPath));
        QVERIFY(!QFileInfo::exists(listPath + ".sig"));
        QVERIFY(!QFileInfo::exists(version + PatchList::patchDir()));
        return;
    }
    const QByteArray list = treebuilder::readFile(listPath);
    QVERIFY(VerifyingKey(DevKey::publicKeyPath())
                .verifies(list, treebuilder::readFile(listPath + ".sig")));
    QList<PatchList::Entry> entries;
    QString problem;
    QVERIFY2(PatchList::parse(list, &entries, &problem), qPrintable(problem));
    QSet<QString> patchFiles;
    QStringList made;
    for (const PatchList::Entry& entry : std::as_const(entries)) {
        const auto file = std::find_if(files.begin(), files.end(), [&](const PatchedFile& f) {
            return f.path == entry.target;
        });
        QVERIFY(file != files.end());
        int from = 0;
        while (from < 2 && md5Hex(file->versions[from]) != entry.baseMd5)
            ++from;
        QVERIFY2(from < 2, "the base is a file of version 1 or 2");
        made << QString("%1 from %2").arg(entry.target).arg(from + 1);
        const QByteArray& base = file->versions[from];
        QCOMPARE(entry.baseSize, quint64(base.size()));
        QCOMPARE(entry.resultMd5, md5Hex(file->versions[2]));
        QCOMPARE(entry.resultSize, quint64(file->versions[2].size()));
        const QString patch = version + entry.patchPath();
        const QByteArray bytes = treebuilder::readFile(patch);
        QCOMPARE(quint64(bytes.size()), entry.patchSize);
        QCOMPARE(md5Hex(bytes), entry.patchMd5);
        QVERIFY2(bytes.size() <= file->versions[2].size() * 4 / 5, "a patch is worth its request");
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(patch).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        patchFiles.insert(QFileInfo(patch).fileName());

        QVERIFY(treebuilder::writeFileAt(work.filePath("base"), base));
        const ToolRun applied =
            ToolRun::run(zstd, {"-q", "-d", "-f", "--patch-from=" + work.filePath("base"), patch,
                                "-o", work.filePath("result")});
        QVERIFY2(applied.exitCode == 0, applied.describe().constData());
        QVERIFY(treebuilder::readFile(work.filePath("result")) == file->versions[2]);
    }
    made.sort();
    QCOMPARE(made, expected);
    const QStringList present = QDir(version + PatchList::patchDir()).entryList(QDir::Files);
    QCOMPARE(QSet<QString>(present.begin(), present.end()), patchFiles);
}
