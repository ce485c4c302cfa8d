#include "TestNginxMirrors.h"

#include "DevKey.h"
#include "MirrorListFixture.h"
#include "NginxServer.h"
#include "SubTaskProbe.h"
#include "ToolRun.h"
#include "TreeBuilder.h"
#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "plan/FileSpecifications.h"
#include "plan/MakeDownloadReplaceListFunc.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

namespace {

// Part of every served path. The access log check in the first test spells it out as /42/, so the
// two must change together.
constexpr int Version = 42;

// The content depends on name and size alone, so the final check can compute it again instead of
// keeping it. The 20-byte hash repeats, but the index is mixed in: byte 20 uses seed[0] again, now
// XORed with 620 mod 256 = 108.
QByteArray fileBytes(const QString& name, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    const QByteArray seed = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed[i % seed.size()] ^ (i * 31));
    return data;
}

} // namespace

// The download list against a real web server as two mirrors, one of which
// serves corrupted copies: that mirror is struck off at its first bad file
// and the other one completes the list.
void TestNginxMirrors::downloadListFromTwoMirrors()
{
    QTemporaryDir trees;
    const QString goodRoot = trees.filePath("good");
    const QString badRoot = trees.filePath("bad");
    const QList<QPair<QString, int>> release{
        {"client/readme.txt", 1200},       {"client/lib/a.dylib", 300000},
        {"client/lib/sub/b.dat", 1500000}, {"client/empty.txt", 0},
        {"data/images/c.png", 250000},     {"data/d.txt", 4000},
        {"data/sounds/e.ogg", 800000},     {"client/Resources/f.qm", 64000},
    };
    QList<FileDownloadSpecification> plan;
    for (const auto& [path, size] : release) {
        const QByteArray data = fileBytes(path, size);
        const QString remote = QString("/%1/%2").arg(Version).arg(path);
        QVERIFY(treebuilder::writeFileAt(goodRoot + remote, data));
        QByteArray corrupted = data;
        if (corrupted.isEmpty())
            corrupted = "!";
        else
            corrupted[corrupted.size() / 2] = char(corrupted[corrupted.size() / 2] ^ 0x55);
        QVERIFY(treebuilder::writeFileAt(badRoot + remote, corrupted));
        FileDownloadSpecification file;
        file.section = path.section('/', 0, 0);
        file.fileName = path.section('/', 1);
        file.md5 =
            QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
        file.size = quint64(size);
        plan << file;
    }

    NginxServer nginx({goodRoot, badRoot});
    QString error;
    QVERIFY2(NginxServer::shareTree(trees.path(), &error), qPrintable(error));
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QTemporaryDir session;
    Configuration configuration;
    configuration.tempDir = session.path();
    // More streams than one mirror has slots: at least one file must come
    // from the corrupting mirror.
    configuration.downloadStreams = 4;
    MirrorListFixture list({{"good", nginx.url(0), 5}, {"bad", nginx.url(1), 5}}, Version);
    QNetworkAccessManager manager;
    DownloadFileListTaskSpecification task(&plan, &manager, &list.mirrors, &configuration, nullptr,
                                           1.0);
    QStringList messages;
    connect(&task, &TaskSpecification::message, [&](const QString& m) { messages << m; });
    const SubTaskProbe probe(task);

    task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(task.getState(), TaskSpecification::Finished, 60000);
    QVERIFY(!list.has("bad"));
    QVERIFY(list.has("good"));
    // Twice the streams under way: a file being checked holds no stream.
    QCOMPARE(probe.mostRunning(), 2 * configuration.downloadStreams);
    QVERIFY2(messages.join('\n').contains("failed, invalidating mirror and retrying"),
             qPrintable(messages.join('\n')));
    for (const auto& [path, size] : release) {
        QFile f(session.filePath(path.section('/', 1)));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QCOMPARE(f.readAll(), fileBytes(path, size));
    }
    QVERIFY(nginx.accessLog().contains("GET /42/client/lib/sub/b.dat"));
}

namespace {

// One GET through the network layer the updater uses.
QPair<int, QByteArray> get(QNetworkAccessManager& manager, const QString& url)
{
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(30000);
    // Without any response the attribute is unset and the status becomes 0, which fails the
    // caller's comparison with 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return {status, body};
}

} // namespace

// A tree made by update-publish, under the strictest umask, served by a web
// server that reads it as another user, and fetched the way the updater
// fetches it: product ini and signature, then every planned file with its
// digest checked.
void TestNginxMirrors::publishedTreeIsServed()
{
    QTemporaryDir trees;
    const QString release = trees.filePath("release");
    // Spaces, accents, brackets and a percent sign test the escaping of URLs; the empty file tests
    // a body of no bytes.
    const QMap<QString, QByteArray> files{
        {"client/read me.txt", "plain"},
        {"client/lib/a.dylib", treebuilder::varied(200000, 4)},
        {QString::fromUtf8("client/R\xc3\xa9sum\xc3\xa9s/[1] 50%.txt"), "odd name"},
        {"client/empty.txt", ""},
        {"bin_macosx/MacOS/vedizidav_ura", treebuilder::varied(5000, 5)},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        treebuilder::writeFile(release, it.key(), it.value());
    const QString mirror = trees.filePath("mirror");
    ToolRun::Options strict;
    strict.umask = 077;
    const ToolRun published =
        ToolRun::run(UPDATE_PUBLISH,
                     {"-t", QString::number(Version), "-k", DevKey::privateKeyPath(), "-o", mirror,
                      "-s", "client=" + release + "/client", "-s",
                      "bin_macosx=" + release + "/bin_macosx", "--pack", "*.dylib"},
                     strict);
    QVERIFY2(published.exitCode == 0, published.describe().constData());

    QString error;
    // QTemporaryDir gives access to its owner alone, so another user could not reach the mirror
    // below it.
    QVERIFY2(NginxServer::openPathTo(trees.path(), &error), qPrintable(error));
    NginxServer nginx({mirror});
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QNetworkAccessManager manager;
    QTemporaryDir session;
    for (const QString name : {"client_macosx.ini", "client_macosx.ini.sig"}) {
        const auto [status, body] =
            get(manager, QString("%1/%2/%3").arg(nginx.url(0)).arg(Version).arg(name));
        QCOMPARE(status, 200);
        QCOMPARE(body,
                 treebuilder::readFile(QString("%1/%2/%3").arg(mirror).arg(Version).arg(name)));
        // Saved where configuration.tempDir will point, as the builder is handed nothing but the
        // configuration.
        treebuilder::writeFile(session.path(), name, body);
    }

    QTemporaryDir install;
    Configuration::setAppRootPathOverride(install.filePath("Client.app/Contents/MacOS"));
    Configuration configuration;
    configuration.tempDir = session.path();
    configuration.updateType = "client_macosx";
    configuration.downloadStreams = 2;
    MakeDownloadReplaceListFunc builder(&configuration);
    const bool built = builder.run();
    // The override is static and would outlast this test. It is reset before QVERIFY, which
    // returns from the function on failure.
    Configuration::setAppRootPathOverride(QString());
    QVERIFY(built);
    FileSpecifications plan = builder.getPlan();
    // Nothing is installed under the new root, so every published file must be planned.
    QCOMPARE(plan.downloadList.size(), files.size());

    MirrorListFixture list({{"nginx", nginx.url(0), 5}}, Version);
    DownloadFileListTaskSpecification task(&plan.downloadList, &manager, &list.mirrors,
                                           &configuration, nullptr, 1.0);
    task.execute();
    QTRY_COMPARE_WITH_TIMEOUT(task.getState(), TaskSpecification::Finished, 60000);
    // A failed digest would have struck off this sole mirror.
    QVERIFY(list.has("nginx"));
    // Compared with the mirror's copies rather than the source files, so the check does not depend
    // on what --pack does to the .dylib.
    for (const FileDownloadSpecification& file : std::as_const(plan.downloadList))
        QCOMPARE(
            treebuilder::readFile(session.filePath(file.fileName)),
            treebuilder::readFile(
                QString("%1/%2/%3/%4").arg(mirror).arg(Version).arg(file.section, file.fileName)));
}
