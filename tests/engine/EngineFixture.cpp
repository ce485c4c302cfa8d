#include "EngineFixture.h"

#include "DevKey.h"
#include "TreeBuilder.h"
#include "filesystem/InstallationLock.h"
#include "filesystem/ReservedNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QTest>

EngineFixture::EngineFixture(const QMap<QString, QByteArray>& files, const QString& rootSubPath)
    : rootPath(rootSubPath.isEmpty() ? rootDir.path() : rootDir.filePath(rootSubPath))
{
    QDir().mkpath(rootPath);
    Configuration::setAppRootPathOverride(rootPath);
    configuration.updateType = Configuration::getUpdateType();
    configuration.clientVersion = Version;
    configuration.startMode = Configuration::StartManual;
    configuration.getProxyAndDownloadConcurrency();
    writeMirrors({server.baseUrl()});
    publish(files);
}

EngineFixture::~EngineFixture()
{
    // The engines of a test take the installation's lock for the process.
    InstallationLock::release(rootPath);
    Configuration::setAppRootPathOverride(QString());
}

TreeSnapshot EngineFixture::installation() const
{
    TreeSnapshot snapshot = TreeSnapshot::take(rootPath);
    snapshot.without(ReservedNames::settingsFile()).without(ReservedNames::lockFile());
    return snapshot;
}

QString EngineFixture::remote(const QString& path)
{
    return QStringLiteral("/%1/%2").arg(Version).arg(path);
}

void EngineFixture::writeMirrors(const QStringList& urls)
{
    // QSettings merges into an existing file, so without the removal a shorter list would leave
    // the url groups of earlier mirrors behind.
    QFile::remove(rootFile(QStringLiteral("mirrors.ini")));
    QSettings settings(rootFile(QStringLiteral("mirrors.ini")), QSettings::IniFormat);
    settings.beginWriteArray(QStringLiteral("mirrors"));
    for (int i = 0; i < urls.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("mirror"), QStringLiteral("m%1").arg(i));
    }
    settings.endArray();
    // The array holds just group names: for one URL its entry is m0, and the address itself is
    // stored under m0/url.
    for (int i = 0; i < urls.size(); ++i)
        settings.setValue(QStringLiteral("m%1/url").arg(i), urls.at(i));
}

void EngineFixture::writeSettings(const QString& group, const QString& key, const QString& value)
{
    QSettings settings(rootFile(QStringLiteral("update.ini")), QSettings::IniFormat);
    settings.setValue(group + QLatin1Char('/') + key, value);
}

void EngineFixture::publish(const QMap<QString, QByteArray>& files)
{
    QByteArray ini = "[client]\n";
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QByteArray md5 =
            QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex();
        // Keys are written with backslashes: lib/a.dylib holding "new library" becomes
        // lib\a.dylib, an equals sign, the MD5 in hex, "::" and the size 11.
        ini += QString(it.key()).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8() + '=' + md5 +
               "::" + QByteArray::number(it.value().size()) + '\n';
        server.serve(remote(QStringLiteral("client/") + it.key()), it.value());
    }
    server.serve(remote(QStringLiteral("client_macosx.ini")), ini);
    // The signature covers exactly the bytes served above, so a test that changes the ini route
    // must sign again to keep it valid.
    server.serve(remote(QStringLiteral("client_macosx.ini.sig")), DevKey::sign(ini));
}

QString EngineFixture::makeSessionDir(const QByteArray& content)
{
    // A separate Configuration makes the directory, so the fixture's own tempDir stays as it was.
    Configuration maker;
    if (!maker.createTempDir())
        QTest::qFail("cannot create a session directory", __FILE__, __LINE__);
    treebuilder::writeFile(maker.tempDir, QStringLiteral("earlier.bin"), content);
    return maker.tempDir;
}
