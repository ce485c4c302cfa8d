#pragma once

#include "FaultyHttpServer.h"
#include "TreeSnapshot.h"
#include "app/Configuration.h"

#include <QByteArray>
#include <QMap>
#include <QTemporaryDir>

// An installation root with update.ini and mirrors.ini naming one mirror
// served by a FaultyHttpServer, and a Configuration set up as the command
// line would leave it for `version`. The release served is a signed product
// ini listing `files` (section "client"); routes can be changed per test.
// The root can lie further down in the temporary tree (`rootSubPath`), so
// that the directories above it can hold a client bundle.
class EngineFixture
{
public:
    static constexpr int Version = 12;

    explicit EngineFixture(const QMap<QString, QByteArray>& files =
                               {{QStringLiteral("readme.txt"), QByteArrayLiteral("new readme")},
                                {QStringLiteral("lib/a.dylib"), QByteArrayLiteral("new library")}},
                           const QString& rootSubPath = QString());
    ~EngineFixture();

    QString root() const { return rootPath; }
    // The root's tree without update.ini and the lock file, which every run
    // leaves in place.
    TreeSnapshot installation() const;
    QString rootFile(const QString& name) const { return rootPath + QLatin1Char('/') + name; }
    // The temporary tree that holds the root.
    QString base() const { return rootDir.path(); }
    // "/12/<path>" on the server.
    static QString remote(const QString& path);

    void writeMirrors(const QStringList& urls);
    void writeSettings(const QString& group, const QString& key, const QString& value);
    // The product ini for `files`, signed and served.
    void publish(const QMap<QString, QByteArray>& files);
    // A session directory as the updater makes them, holding one file.
    QString makeSessionDir(const QByteArray& content = "earlier download");

    FaultyHttpServer server;
    Configuration configuration;

private:
    QTemporaryDir rootDir;
    QString rootPath;
};
