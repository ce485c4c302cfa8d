#include "TestUpdatePublish.h"

#include "DevKey.h"
#include "app/Configuration.h"
#include "plan/FileSpecifications.h"
#include "plan/MakeDownloadReplaceListFunc.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

constexpr int Version = 13;

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString describe() const
    {
        return QString("exit %1\nstdout: %2\nstderr: %3")
            .arg(exitCode)
            .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Run publish(const QStringList& arguments)
{
    return run(QStringLiteral(UPDATE_PUBLISH), arguments);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
            QVERIFY(writeFile(root + "/" + section.key() + "/" + file.key(),
                              bytesFor(file.key(), file.value())));
    // The previous release had a file the new one lacks, and one it keeps.
    QVERIFY(writeFile(dir.filePath("previous/client/old stuff/gone.txt"), "old"));
    QVERIFY(writeFile(dir.filePath("previous/client/read me.txt"), "older"));
    QVERIFY(writeFile(dir.filePath("previous/bin_macosx/MacOS/helper"), "old helper"));

    mirror = dir.filePath("mirror");
    const Run result = publish(
        baseArguments(mirror, root) +
        QStringList{"--pack", "*.dylib", "--pack", "*.strings", "--delete", "plugins/obsolete.so",
                    "--previous", "client=" + dir.filePath("previous/client"), "--previous",
                    "bin_macosx=" + dir.filePath("previous/bin_macosx")});
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY(result.out.contains("published version 13: 9 files (2 packed), 3 removals"));

    // openssl reads the bare DER of the development key, not its padded block.
    QByteArray der = readFile(DevKey::privateKeyPath());
    const int length = 4 + quint8(der[2]) * 256 + quint8(der[3]);
    QVERIFY(quint8(der[0]) == 0x30 && quint8(der[1]) == 0x82);
    QVERIFY(writeFile(dir.filePath("dev.der"), der.left(length)));
    publicPem = dir.filePath("dev_public.pem");
    const Run key = run("openssl", {"pkey", "-inform", "DER", "-in", dir.filePath("dev.der"),
                                    "-pubout", "-out", publicPem});
    QVERIFY2(key.exitCode == 0, qPrintable(key.describe()));
}

void TestUpdatePublish::signatureVerifiesWithOpenssl()
{
    const QString ini = QString("%1/%2/client_macosx.ini").arg(mirror).arg(Version);
    QCOMPARE(QFileInfo(ini + ".sig").size(), 128);
    const QStringList pss{"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:8",
                          "-sigopt", "rsa_mgf1_md:sha1"};
    const Run verify = run(
        "openssl", QStringList{"dgst", "-sha1", "-verify", publicPem, "-signature", ini + ".sig"} +
                       pss + QStringList{ini});
    QVERIFY2(verify.exitCode == 0 && verify.out.contains("Verified OK"),
             qPrintable(verify.describe()));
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
            const Run md5sum = run("md5sum", {file});
            QVERIFY2(md5sum.exitCode == 0, qPrintable(md5sum.describe()));
            QCOMPARE(QString::fromLatin1(md5sum.out.left(32)), fields[0]);
            const Run stat = run("stat", {"-c", "%s", file});
            QCOMPARE(QString::fromLatin1(stat.out.trimmed()), fields[1]);
            ++checked;
        }
    }
    QCOMPARE(checked, 9);
}

void TestUpdatePublish::packedFilesUnpackToTheOriginals()
{
    const QString versionDir = QString("%1/%2").arg(mirror).arg(Version);
    const auto ini = readProductIni(versionDir + "/client_macosx.ini");
    const QStringList packed{"lib/a.dylib", "Resources/de.lproj/Localizable.strings"};
    for (const QString& path : packed) {
        QVERIFY2(ini["client"].contains(path + ".gz"), qPrintable(path));
        QVERIFY(!QFileInfo::exists(versionDir + "/client/" + path));
        const Run gunzip = run("gzip", {"-dc", versionDir + "/client/" + path + ".gz"});
        QVERIFY2(gunzip.exitCode == 0, qPrintable(gunzip.describe()));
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
    QVERIFY(writeFile(root + "/old stuff/gone.txt", "old"));
    QVERIFY(writeFile(root + "/plugins/obsolete.so", "x"));
    QVERIFY(writeFile(root + "/../MacOS/helper", "old helper"));
    Configuration::setAppRootPathOverride(root);
    QTemporaryDir session;
    QVERIFY(QFile::copy(QString("%1/%2/client_macosx.ini").arg(mirror).arg(Version),
                        session.filePath("client_macosx.ini")));
    Configuration configuration;
    configuration.tempDir = session.path();
    configuration.updateType = "client_macosx";
    FileSpecifications plan;
    MakeDownloadReplaceListFunc builder(&configuration, plan);
    const bool built = builder.run();
    Configuration::setAppRootPathOverride(QString());
    QVERIFY(built);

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
    QCOMPARE(plan.replaceList.size(), 9);
    QSet<QString> destinations;
    for (const FileReplaceSpecification& file : plan.replaceList)
        destinations.insert(file.destFileName(QString()));
    QVERIFY(destinations.contains("lib/a.dylib"));
    QVERIFY(destinations.contains("../MacOS/vedizidav_ura"));
    QVERIFY(destinations.contains("ünïcödé/файл.txt"));
    QVERIFY(destinations.contains("we=ird;name[x]%.txt"));
    QStringList deletes = plan.deleteList;
    deletes.sort();
    QCOMPARE(deletes,
             QStringList({"../MacOS/helper", "old stuff/gone.txt", "plugins/obsolete.so"}));
}

void TestUpdatePublish::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing key") << "missing-key"
                                 << "cannot read the private key file";
    QTest::newRow("public key") << "public-key"
                                << "is a public key";
    QTest::newRow("garbage key") << "garbage-key"
                                 << "cannot sign with the key file";
    QTest::newRow("unreadable section") << "missing-section"
                                        << "cannot read the section 'data' directory";
    QTest::newRow("output not empty") << "output-not-empty"
                                      << "exists and is not empty";
    QTest::newRow("backslash in a name") << "backslash"
                                         << "contains a backslash";
    QTest::newRow("section named delete") << "delete-section"
                                          << "name of the list of removed";
    QTest::newRow("symbolic link") << "symlink"
                                   << "is a symbolic link";
    QTest::newRow("packed name clash") << "pack-clash"
                                       << "would be packed onto";
    QTest::newRow("no arguments") << "no-arguments"
                                  << "is required";
}

void TestUpdatePublish::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QTemporaryDir work;
    const QString root = work.filePath("release");
    QVERIFY(writeFile(root + "/client/a.txt", "a"));
    const QString output = work.filePath("out");
    QStringList arguments{"-t", "5",    "-k", DevKey::privateKeyPath(),
                          "-o", output, "-s", "client=" + root + "/client"};
    if (setup == "missing-key")
        arguments[3] = work.filePath("nope.key");
    if (setup == "public-key")
        arguments[3] = DevKey::publicKeyPath();
    if (setup == "garbage-key") {
        QVERIFY(writeFile(work.filePath("garbage.key"), QByteArray(2048, 'g')));
        arguments[3] = work.filePath("garbage.key");
    }
    if (setup == "missing-section")
        arguments << "-s"
                  << "data=" + work.filePath("missing");
    if (setup == "output-not-empty")
        QVERIFY(writeFile(output + "/5/something", "x"));
    if (setup == "backslash")
        QVERIFY(writeFile(root + "/client/a\\b.txt", "b"));
    if (setup == "delete-section")
        arguments << "-s"
                  << "delete=" + root + "/client";
    if (setup == "symlink")
        QVERIFY(QFile::link(root + "/client/a.txt", root + "/client/link.txt"));
    if (setup == "pack-clash") {
        QVERIFY(writeFile(root + "/client/b.dylib", "b"));
        QVERIFY(writeFile(root + "/client/b.dylib.gz", "c"));
        arguments << "--pack"
                  << "*.dylib";
    }
    if (setup == "no-arguments")
        arguments.clear();

    const Run result = publish(arguments);
    QVERIFY2(result.exitCode != 0, qPrintable(result.describe()));
    QVERIFY2(result.err.contains(expected.toUtf8()), qPrintable(result.describe()));
    // Nothing half-made is left where a mirror would serve it.
    if (setup != "output-not-empty")
        QVERIFY(!QFileInfo::exists(output + "/5"));
}

void TestUpdatePublish::replaceSwapsTheWholeVersion()
{
    QTemporaryDir work;
    const QString root = work.filePath("release");
    QVERIFY(writeFile(root + "/client/new.txt", "new"));
    const QString output = work.filePath("out");
    QVERIFY(writeFile(output + "/5/client/stale.txt", "stale"));
    QVERIFY(writeFile(output + "/4/client_macosx.ini", "older version"));
    const Run result = publish({"-t", "5", "-k", DevKey::privateKeyPath(), "-o", output, "-s",
                                "client=" + root + "/client", "--replace"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY(QFileInfo::exists(output + "/5/client/new.txt"));
    QVERIFY(!QFileInfo::exists(output + "/5/client/stale.txt"));
    QCOMPARE(readFile(output + "/4/client_macosx.ini"), QByteArray("older version"));
    QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"4", "5"}));
}
