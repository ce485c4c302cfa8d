#include "TestUpdateVerify.h"

#include "DevKey.h"
#include "FaultyHttpServer.h"
#include "MirrorTree.h"
#include "NginxServer.h"
#include "ReleaseContent.h"
#include "ToolRun.h"
#include "TreeBuilder.h"
#include "crypto/SigningKey.h"
#include "patch/PatchMaker.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <functional>

namespace {

constexpr int Version = 13;
const QString Ini = QStringLiteral("client_macosx.ini");

// What a damage does to a published version's directory.
using Damage = std::function<void(const QString& versionDir)>;

ToolRun verify(const QStringList& sources, const QStringList& extra = {}, bool serveEvents = false)
{
    ToolRun::Options options;
    options.serveEvents = serveEvents;
    return ToolRun::run(QStringLiteral(UPDATE_VERIFY),
                        QStringList{"-k", DevKey::publicKeyPath(), "-t", QString::number(Version)} +
                            extra + sources,
                        options);
}

// Version 13 of the small release (two packed files, a name with a space,
// a file of the root's parent) published into `root`, as a vendor does.
bool publishInto(const QString& work, const QString& root)
{
    const QString release = work + QStringLiteral("/release");
    if (!QDir(release).exists())
        ReleaseContent::small(Version).writeSections(release);
    QStringList arguments{"-t", QString::number(Version), "-k", DevKey::privateKeyPath(), "-o",
                          root};
    for (const QString& section : {QStringLiteral("client"), ReleaseContent::BinSection})
        arguments << "-s" << section + '=' + release + '/' + section;
    for (const QString& pattern : ReleaseContent::packPatterns())
        arguments << "--pack" << pattern;
    const ToolRun run = ToolRun::run(QStringLiteral(UPDATE_PUBLISH), arguments);
    if (run.exitCode != 0)
        qWarning("%s", run.describe().constData());
    return run.exitCode == 0;
}

bool copyTree(const QString& from, const QString& to)
{
    return ToolRun::run("cp", {"-a", from, to}).exitCode == 0;
}

void resign(const QString& versionDir, const QString& privateKey)
{
    const QByteArray ini = treebuilder::readFile(versionDir + '/' + Ini);
    treebuilder::writeFile(versionDir, Ini + ".sig", SigningKey(privateKey).sign(ini));
}

// Puts `bytes` in place of the packed file `key` of section "client" and
// gives the product ini the MD5 and size of what is now served, re-signed:
// only what it unpacks to can then be wrong.
Damage replacePacked(const QString& key, const QByteArray& bytes)
{
    return [key, bytes](const QString& versionDir) {
        treebuilder::writeFile(versionDir, "client/" + key, bytes);
        QByteArray ini = treebuilder::readFile(versionDir + '/' + Ini);
        // The key as the settings writer escapes it.
        const QByteArray start =
            "\n" + QString(key).replace('/', '\\').replace(' ', "%20").toUtf8() + "=";
        const qsizetype at = ini.indexOf(start);
        QVERIFY2(at >= 0, ini.constData());
        const qsizetype fields = at + start.size();
        const qsizetype second = ini.indexOf("::", ini.indexOf("::", fields) + 2);
        ini.replace(fields, second - fields,
                    treebuilder::md5Hex(bytes).toLatin1() +
                        "::" + QByteArray::number(bytes.size()));
        treebuilder::writeFile(versionDir, Ini, ini);
        resign(versionDir, DevKey::privateKeyPath());
    };
}

QStringList linesOf(const QByteArray& out)
{
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

bool hasLine(const ToolRun& run, const QString& source, const QString& pattern)
{
    const QRegularExpression line('^' + QRegularExpression::escape(source + ": ") + pattern);
    const QStringList lines = linesOf(run.out);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString& l) { return line.match(l).hasMatch(); });
}

QString verifiedLine(int files)
{
    return QString("version %1 verified, %2 files, ").arg(Version).arg(files);
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

const QString Patches = QStringLiteral("client_macosx.patches");

// Versions 12 and 13 of a release whose one large file changes a little,
// published into `root`: version 13 gets a patch from version 12.
bool publishWithPatch(const QString& work, const QString& root)
{
    for (const int version : {12, 13}) {
        const QString release = QString("%1/patched-%2").arg(work).arg(version);
        QByteArray big = treebuilder::varied(100000, 7);
        if (version == 13)
            big.replace(50000, 8, "changed!");
        if (!treebuilder::writeFileAt(release + "/client/big.bin", big) ||
            !treebuilder::writeFileAt(release + "/client/readme.txt", "read me"))
            return false;
        const ToolRun run =
            ToolRun::run(QStringLiteral(UPDATE_PUBLISH),
                         {"-t", QString::number(version), "-k", DevKey::privateKeyPath(), "-o",
                          root, "-s", "client=" + release + "/client"});
        if (run.exitCode != 0) {
            qWarning("%s", run.describe().constData());
            return false;
        }
    }
    return QFileInfo::exists(root + "/13/" + Patches);
}

// Gives the patch list of a version the lines `edit` makes of it, signed
// again with the development key.
Damage editPatchList(const std::function<void(QByteArrayList&)>& edit)
{
    return [edit](const QString& versionDir) {
        QByteArrayList lines = treebuilder::readFile(versionDir + '/' + Patches).split('\n');
        lines.removeLast();
        edit(lines);
        const QByteArray list = lines.join('\n') + '\n';
        treebuilder::writeFile(versionDir, Patches, list);
        treebuilder::writeFile(versionDir, Patches + ".sig",
                               SigningKey(DevKey::privateKeyPath()).sign(list));
    };
}

// The one patch file of a version.
QString patchFileOf(const QString& versionDir)
{
    const QStringList names = QDir(versionDir + "/patches").entryList(QDir::Files);
    return names.size() == 1 ? versionDir + "/patches/" + names.first() : QString();
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(FaultyHttpServer::Route)

void TestUpdateVerify::initTestCase()
{
    QVERIFY(keys.isValid());
    otherPrivateKey = keys.filePath("other_private.key");
    const ToolRun keygen = ToolRun::run(QStringLiteral(UPDATE_KEYGEN),
                                        {otherPrivateKey, keys.filePath("other_public.key")});
    QVERIFY2(keygen.exitCode == 0, keygen.describe().constData());
}

// The version as published verifies from its tree and from nginx, whose
// access log shows every file asked for where the updater asks for it.
void TestUpdateVerify::publishedVersionVerifies()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QTemporaryDir work;
    const QString root = work.filePath("mirror");
    QVERIFY(publishInto(work.path(), root));
    NginxServer nginx({root});
    QString error;
    QVERIFY2(NginxServer::shareTree(work.path(), &error), qPrintable(error));
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const QString url = nginx.url(0);
    // A mirror's credentials are used, never shown.
    QString withCredentials = url;
    withCredentials.replace("http://", "http://vendor:s3cret@");
    const ToolRun run = verify({root, url, url + "/", withCredentials});
    QVERIFY2(run.exitCode == 0, run.describe().constData());
    // The four files hold 5,000 + 20,000 bytes packed, a readme and the
    // client executable: some tens of kB.
    QString blanked = url;
    blanked.replace("http://", "http://***@");
    for (const QString& source : {root, url, url + "/", blanked})
        QVERIFY2(hasLine(run, source, verifiedLine(4) + "[0-9.]+ kB$"), run.describe().constData());
    QCOMPARE(linesOf(run.out).size(), 4);
    QVERIFY(!run.out.contains("s3cret"));
    const QByteArray log = nginx.accessLog();
    for (const char* path :
         {"/13/client_macosx.ini ", "/13/client_macosx.ini.sig ", "/13/client/readme.txt ",
          "/13/client/lib/libcore.dylib.gz ", "/13/client/data/Sound%20Set.dat.gz ",
          "/13/bin_macosx/MacOS/vedizidav_ura "})
        QVERIFY2(log.contains(QByteArray("GET ") + path), log.constData());
}

void TestUpdateVerify::damagedVersions_data()
{
    QTest::addColumn<Damage>("damage");
    // The problem line after "SOURCE: ", as a pattern.
    QTest::addColumn<QString>("problem");

    QTest::newRow("signed with another key")
        << Damage([this](const QString& dir) { resign(dir, otherPrivateKey); })
        << "client_macosx\\.ini: its signature client_macosx\\.ini\\.sig does not verify";
    QTest::newRow("a file changed, same size") << Damage([](const QString& dir) {
        QByteArray bytes = treebuilder::readFile(dir + "/client/readme.txt");
        bytes[0] = char(bytes[0] ^ 1);
        treebuilder::writeFile(dir, "client/readme.txt", bytes);
    }) << "client/readme\\.txt: MD5 [0-9a-f]{32} where the product ini says [0-9a-f]{32}";
    QTest::newRow("a file truncated") << Damage([](const QString& dir) {
        QVERIFY(QFile::resize(dir + "/client/lib/libcore.dylib.gz", 100));
    }) << "client/lib/libcore\\.dylib\\.gz: 100 bytes where the product ini says [0-9]+$";
    QTest::newRow("a file missing") << Damage([](const QString& dir) {
        QVERIFY(QFile::remove(dir + "/bin_macosx/MacOS/vedizidav_ura"));
    }) << "bin_macosx/MacOS/vedizidav_ura: (no such file|answered 404)$";
    QTest::newRow("a packed file unpacks to other bytes")
        << replacePacked("data/Sound Set.dat.gz", treebuilder::gzip(treebuilder::varied(5000, 999)))
        << "client/data/Sound Set\\.dat\\.gz: unpacks to MD5 [0-9a-f]{32} where the product ini "
           "says [0-9a-f]{32}";
    QTest::newRow("a packed file unpacks to fewer bytes")
        << replacePacked("lib/libcore.dylib.gz", treebuilder::gzip(treebuilder::varied(300, 1)))
        << "client/lib/libcore\\.dylib\\.gz: unpacks to 300 bytes where the product ini says "
           "20000";
    QTest::newRow("a packed file that is damaged gzip")
        << replacePacked("lib/libcore.dylib.gz",
                         treebuilder::damaged(treebuilder::gzip(treebuilder::varied(20000, 101))))
        << "client/lib/libcore\\.dylib\\.gz: does not unpack";
    QTest::newRow("a name the updater refuses") << Damage([](const QString& dir) {
        QByteArray ini = treebuilder::readFile(dir + '/' + Ini);
        ini.replace("[client]\n",
                    "[client]\n..\\escape.txt=" + treebuilder::md5Hex("x").toLatin1() + "::1\n");
        treebuilder::writeFile(dir, Ini, ini);
        resign(dir, DevKey::privateKeyPath());
    }) << "client_macosx\\.ini: the updater refuses it: .*invalid name \"\\.\\./escape\\.txt\"";
    QTest::newRow("a different product ini") << Damage([](const QString& dir) {
        treebuilder::writeFile(dir, Ini, treebuilder::readFile(dir + '/' + Ini) + "; rebuilt\n");
        resign(dir, DevKey::privateKeyPath());
    }) << "client_macosx\\.ini: mirror .* serves a different client_macosx\\.ini than .*/good$";
    // Signatures are salted: the same product ini signed again differs.
    QTest::newRow("a different signature")
        << Damage([](const QString& dir) { resign(dir, DevKey::privateKeyPath()); })
        << "client_macosx\\.ini\\.sig: mirror .* serves a different client_macosx\\.ini\\.sig "
           "than .*/good$";
}

// Each damage is found in the damaged tree and over nginx from it, and the
// intact tree before them still verifies.
void TestUpdateVerify::damagedVersions()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QFETCH(Damage, damage);
    QFETCH(QString, problem);
    QTemporaryDir work;
    const QString good = work.filePath("good");
    const QString bad = work.filePath("bad");
    QVERIFY(publishInto(work.path(), good));
    QVERIFY(copyTree(good, bad));
    damage(bad + '/' + QString::number(Version));
    if (QTest::currentTestFailed())
        return;
    NginxServer nginx({bad});
    QString error;
    QVERIFY2(NginxServer::shareTree(work.path(), &error), qPrintable(error));
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const ToolRun run = verify({good, bad, nginx.url(0)});
    QVERIFY2(run.exitCode == 1, run.describe().constData());
    QVERIFY2(hasLine(run, good, verifiedLine(4)), run.describe().constData());
    for (const QString& source : {bad, nginx.url(0)}) {
        QVERIFY2(hasLine(run, source, problem), run.describe().constData());
        QVERIFY2(hasLine(run, source, "[0-9]+ problems?$"), run.describe().constData());
    }
}

void TestUpdateVerify::patchListIsChecked_data()
{
    QTest::addColumn<Damage>("damage");
    // The problem line after "SOURCE: ", as a pattern; empty: it verifies.
    QTest::addColumn<QString>("problem");
    // Whether the web mirror shows it too, or only the tree on disk, whose
    // other versions hold the bases.
    QTest::addColumn<bool>("overHttp");

    QTest::newRow("as published") << Damage([](const QString&) {}) << QString() << true;
    // Signed and listed with its own MD5, but made from another base.
    QTest::newRow("a patch that does not make its result")
        << Damage([](const QString& dir) {
               const QString patch = patchFileOf(dir);
               const QByteArray other =
                   PatchMaker::make(treebuilder::varied(100000, 8),
                                    treebuilder::readFile(dir + "/client/big.bin"), 100000)
                       .bytes;
               QVERIFY(!other.isEmpty());
               treebuilder::writeFile(dir, patch.mid(dir.size() + 1), other);
               editPatchList([&other](QByteArrayList& lines) {
                   QByteArrayList fields = lines[1].split('\t');
                   fields[3] = treebuilder::md5Hex(other).toLatin1();
                   fields[4] = QByteArray::number(other.size());
                   lines[1] = fields.join('\t');
               })(dir);
           })
        << "patches/[0-9a-f]{32}-[0-9a-f]{32}\\.zst: does not make client/big\\.bin from version "
           "12's copy: "
        << false;
    QTest::newRow("no patch list at all") << Damage([](const QString& dir) {
        QVERIFY(QFile::remove(dir + '/' + Patches));
        QVERIFY(QFile::remove(dir + '/' + Patches + ".sig"));
    }) << QString() << true;
    QTest::newRow("a damaged patch") << Damage([](const QString& dir) {
        const QString patch = patchFileOf(dir);
        QByteArray bytes = treebuilder::readFile(patch);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        treebuilder::writeFile(dir, patch.mid(dir.size() + 1), bytes);
    }) << "patches/[0-9a-f]{32}-[0-9a-f]{32}\\.zst: MD5 [0-9a-f]{32} where the patch list says"
                                     << true;
    QTest::newRow("a longer patch") << Damage([](const QString& dir) {
        const QString patch = patchFileOf(dir);
        treebuilder::writeFile(dir, patch.mid(dir.size() + 1), treebuilder::readFile(patch) + "x");
    })
                                    << "patches/[0-9a-f]{32}-[0-9a-f]{32}\\.zst: (announced [0-9]+ "
                                       "bytes, )?more than the [0-9]+ bytes expected"
                                    << true;
    QTest::newRow("a patch missing")
        << Damage([](const QString& dir) { QVERIFY(QFile::remove(patchFileOf(dir))); })
        << "patches/[0-9a-f]{32}-[0-9a-f]{32}\\.zst: (no such file|answered 404)$" << true;
    QTest::newRow("signed with another key") << Damage([this](const QString& dir) {
        treebuilder::writeFile(
            dir, Patches + ".sig",
            SigningKey(otherPrivateKey).sign(treebuilder::readFile(dir + '/' + Patches)));
    }) << "client_macosx\\.patches: its signature client_macosx\\.patches\\.sig does not verify"
                                             << true;
    QTest::newRow("no signature") << Damage([](const QString& dir) {
        QVERIFY(QFile::remove(dir + '/' + Patches + ".sig"));
    }) << "client_macosx\\.patches\\.sig: (no such file|answered 404)$"
                                  << true;
    QTest::newRow("a file the product ini lacks") << editPatchList([](QByteArrayList& lines) {
        lines[1].replace("client/big.bin", "client/gone.bin");
    }) << "client_macosx\\.patches: line 2: client/gone\\.bin is no file of the product ini"
                                                  << true;
    QTest::newRow("a name leading out") << editPatchList([](QByteArrayList& lines) {
        lines[1].replace("client/big.bin", "client/../../big.bin");
    }) << "client_macosx\\.patches: the updater refuses it: line 2: the name"
                                        << true;
    QTest::newRow("a malformed line")
        << editPatchList([](QByteArrayList& lines) { lines << "client/x.bin\tnot a patch"; })
        << "client_macosx\\.patches: the updater refuses it: line 3: 2 fields where a patch has 7"
        << true;
    QTest::newRow("another result") << editPatchList([](QByteArrayList& lines) {
        QByteArrayList fields = lines[1].split('\t');
        fields[6] = "99999";
        lines[1] = fields.join('\t');
    })
                                    << "client_macosx\\.patches: line 2: the result of the patch "
                                       "to client/big\\.bin is not the "
                                       "file the product ini lists"
                                    << true;
}

// The patch list of a version is checked after its files, at every source:
// what is wrong with it is named, and fails the run.
void TestUpdateVerify::patchListIsChecked()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QFETCH(Damage, damage);
    QFETCH(QString, problem);
    QFETCH(bool, overHttp);
    QTemporaryDir work;
    const QString root = work.filePath("mirror");
    QVERIFY(publishWithPatch(work.path(), root));
    damage(root + "/13");
    if (QTest::currentTestFailed())
        return;
    NginxServer nginx({root});
    QString error;
    QVERIFY2(NginxServer::shareTree(work.path(), &error), qPrintable(error));
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const ToolRun run = verify({root, nginx.url(0)});
    for (const QString& source : {root, nginx.url(0)}) {
        if (problem.isEmpty() || (source != root && !overHttp)) {
            QVERIFY2(hasLine(run, source, verifiedLine(2)), run.describe().constData());
        } else {
            QVERIFY2(hasLine(run, source, problem), run.describe().constData());
            QVERIFY2(hasLine(run, source, "[0-9]+ problems?$"), run.describe().constData());
        }
    }
    QVERIFY2(run.exitCode == (problem.isEmpty() ? 0 : 1), run.describe().constData());
    if (QTest::currentDataTag() == QByteArray("as published"))
        QVERIFY2(nginx.accessLog().contains("GET /13/patches/"), nginx.accessLog().constData());
}

// A mirror the patch list has not reached yet, or that serves another
// one, is named like one that serves another product ini.
void TestUpdateVerify::everySourceServesTheSamePatchList()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QTemporaryDir work;
    const QString good = work.filePath("good");
    QVERIFY(publishWithPatch(work.path(), good));
    const QString lagging = work.filePath("lagging");
    const QString other = work.filePath("other");
    QVERIFY(copyTree(good, lagging));
    QVERIFY(copyTree(good, other));
    QVERIFY(QFile::remove(lagging + "/13/" + Patches));
    QVERIFY(QFile::remove(lagging + "/13/" + Patches + ".sig"));
    editPatchList([](QByteArrayList& lines) { lines.removeLast(); })(other + "/13");

    const ToolRun run = verify({good, lagging, other});
    QVERIFY2(run.exitCode == 1, run.describe().constData());
    QVERIFY2(hasLine(run, good, verifiedLine(2)), run.describe().constData());
    QVERIFY2(hasLine(run, lagging,
                     QRegularExpression::escape(Patches + ": mirror " + lagging +
                                                " serves none, where " + good + " serves one")),
             run.describe().constData());
    QVERIFY2(
        hasLine(run, other,
                QRegularExpression::escape(Patches + ": mirror " + other + " serves a different " +
                                           Patches + " than " + good)),
        run.describe().constData());
    const ToolRun reversed = verify({lagging, good});
    QVERIFY2(hasLine(reversed, good,
                     QRegularExpression::escape(Patches + ": mirror " + good +
                                                " serves one, where " + lagging + " serves none")),
             reversed.describe().constData());
}

// A published name that is a link (here to a device that never ends) is
// refused, not followed.
void TestUpdateVerify::linkInTheTreeIsNoPublishedFile()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QTemporaryDir work;
    const QString root = work.filePath("mirror");
    QVERIFY(publishInto(work.path(), root));
    const QString dir = root + "/13/client";
    QVERIFY(QFile::remove(dir + "/readme.txt"));
    treebuilder::makeLink(dir, "readme.txt", "/dev/zero");

    const ToolRun run = verify({root});
    QVERIFY2(run.exitCode == 1, run.describe().constData());
    QVERIFY2(hasLine(run, root, "client/readme\\.txt: not a regular file"),
             run.describe().constData());
}

// A source out of reach has its own exit status, unless a problem was
// found elsewhere.
void TestUpdateVerify::unreachableSources()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QTemporaryDir work;
    const QString good = work.filePath("good");
    QVERIFY(publishInto(work.path(), good));
    const QString closed = QString("http://127.0.0.1:%1").arg(closedPort());
    const QString absent = work.filePath("absent");

    const ToolRun alone = verify({closed, absent});
    QVERIFY2(alone.exitCode == 3, alone.describe().constData());
    QVERIFY2(hasLine(alone, closed, "could not be reached: "), alone.describe().constData());
    QVERIFY2(hasLine(alone, absent, "could not be reached: no directory "),
             alone.describe().constData());

    const ToolRun withGood = verify({good, closed});
    QVERIFY2(withGood.exitCode == 3, withGood.describe().constData());
    QVERIFY2(hasLine(withGood, good, verifiedLine(4)), withGood.describe().constData());

    const QString bad = work.filePath("bad");
    QVERIFY(copyTree(good, bad));
    QVERIFY(QFile::remove(bad + "/13/client/readme.txt"));
    const ToolRun withProblem = verify({closed, bad});
    QVERIFY2(withProblem.exitCode == 1, withProblem.describe().constData());
}

void TestUpdateVerify::hostileMirrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<FaultyHttpServer::Route>("route");
    QTest::addColumn<QString>("problem");

    // Fast enough to reach the bound soon.
    FaultyHttpServer::Route endless = FaultyHttpServer::Route::with(FaultyHttpServer::EndlessBody);
    endless.chunkSize = 256 * 1024;
    endless.intervalMs = 1;
    QTest::newRow("endless product ini")
        << "/13/client_macosx.ini" << endless
        << "client_macosx\\.ini: sent more than the 16777216 bytes expected$";
    FaultyHttpServer::Route huge;
    huge.fault = FaultyHttpServer::WrongLength;
    huge.announcedLength = 1 << 30;
    QTest::newRow("signature announced huge")
        << "/13/client_macosx.ini.sig" << huge
        << "client_macosx\\.ini\\.sig: announced 1073741824 bytes, more than the 65536 bytes "
           "expected$";
    FaultyHttpServer::Route redirect;
    redirect.status = 302;
    redirect.extraHeaders = "Location: file:///etc/passwd\r\n";
    QTest::newRow("redirect to a file")
        << "/13/client_macosx.ini" << redirect << "client_macosx\\.ini: answered 302 \\(a redirect";
    QTest::newRow("endless file")
        << "/13/client/readme.txt" << endless
        << "client/readme\\.txt: sent more than the [0-9]+ bytes expected$";
    QTest::newRow("stalled file")
        << "/13/client/lib/libcore.dylib.gz"
        << FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders)
        << "client/lib/libcore\\.dylib\\.gz: fewer than 4096 bytes in 1 s";
    QTest::newRow("dropped mid-body")
        << "/13/client/data/Sound Set.dat.gz"
        << FaultyHttpServer::Route::with(FaultyHttpServer::DropMidBody)
        << "client/data/Sound Set\\.dat\\.gz: ";
}

// A mirror that sends without end, announces too much, redirects, stalls
// or breaks off costs a bounded read and is named; the other files of the
// version are still checked.
void TestUpdateVerify::hostileMirrors()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    QFETCH(QString, path);
    QFETCH(FaultyHttpServer::Route, route);
    QFETCH(QString, problem);
    QTemporaryDir work;
    const QString root = work.filePath("mirror");
    QVERIFY(publishInto(work.path(), root));
    FaultyHttpServer server;
    mirrortree::serve(server, mirrortree::publishedFiles(root, Version),
                      [&](const QString& file, const QByteArray& bytes) {
                          if (file != path)
                              return FaultyHttpServer::Route::with(FaultyHttpServer::NoFault,
                                                                   bytes);
                          FaultyHttpServer::Route faulty = route;
                          if (faulty.body.isEmpty())
                              faulty.body = bytes;
                          return faulty;
                      });

    const ToolRun run = verify({server.baseUrl()}, {"--timeout", "1"}, true);
    QVERIFY2(run.exitCode == 1, run.describe().constData());
    QVERIFY2(hasLine(run, server.baseUrl(), problem), run.describe().constData());
    // What an endless body got to send before it was cut off: the bound
    // and what the system's buffers took.
    QVERIFY2(server.pacedBytesSent < 24 * 1024 * 1024,
             QByteArray::number(server.pacedBytesSent).constData());
    // The redirect was not followed anywhere.
    QVERIFY(!server.requests.contains("/etc/passwd"));
}

void TestUpdateVerify::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString pub = DevKey::publicKeyPath();
    QTest::newRow("no key") << QStringList{"-t", "13", "dir"} << "--key is required";
    QTest::newRow("no source") << QStringList{"-k", pub, "-t", "13"} << "no SOURCE given";
    QTest::newRow("version 0") << QStringList{"-k", pub, "-t", "0", "dir"}
                               << "the version must be a whole number from 1 to 2147483647";
    QTest::newRow("timeout beyond a day")
        << QStringList{"-k", pub, "-t", "13", "--timeout", "86401", "dir"}
        << "--timeout must be a whole number from 1 to 86400";
    QTest::newRow("type leading out")
        << QStringList{"-k", pub, "-t", "13", "--type", "../x", "dir"} << "is not a plain name";
    QTest::newRow("ftp source") << QStringList{"-k", pub, "-t", "13", "ftp://host/x"}
                                << "neither a directory nor an http:// or https:// URL";
    QTest::newRow("private key") << QStringList{"-k", DevKey::privateKeyPath(), "-t", "13", "dir"}
                                 << "is a private key";
    QTest::newRow("no key file") << QStringList{"-k", "/nonexistent/key", "-t", "13", "dir"}
                                 << "cannot read key file";
}

void TestUpdateVerify::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ToolRun run = ToolRun::run(QStringLiteral(UPDATE_VERIFY), arguments);
    QVERIFY2(run.exitCode == 2, run.describe().constData());
    QVERIFY2(run.err.startsWith("update-verify: "), run.describe().constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.describe().constData());
    QVERIFY(run.out.isEmpty());
}
