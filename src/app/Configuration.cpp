#include "app/Configuration.h"

#include <QCoreApplication>

namespace {
QString& appRootPathOverride()
{
    static QString path;
    return path;
}
} // namespace

Configuration::Configuration(const QString& versionServerHost, quint16 versionServerPort,
                             int versionQueryTimeoutMs)
    : versionServerHost(versionServerHost)
    , versionServerPort(versionServerPort)
    , versionQueryTimeoutMs(versionQueryTimeoutMs)
{
}

QString Configuration::defaultVersionServerHost()
{
    return QStringLiteral(VERSION_SERVER_HOST);
}

// ---- Installation facts ----

QString Configuration::appRootPathFor(const QString& executableDir)
{
    return executableDir + QStringLiteral("/../../../");
}

QString Configuration::getAppRootPath()
{
    const QString& override = appRootPathOverride();
    if (!override.isEmpty())
        return override;
    return appRootPathFor(QCoreApplication::applicationDirPath());
}

void Configuration::setAppRootPathOverride(const QString& rootPath)
{
    // Keep the same shape as the real root: callers append names after it.
    appRootPathOverride() =
        rootPath.isEmpty() || rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + '/';
}

QString Configuration::getClientBinaryName()
{
    return QStringLiteral("vedizidav_ura");
}

QString Configuration::getUpdateType()
{
    return QStringLiteral("client_macosx");
}

const QString& Configuration::getSpecialFileRenamePrefix()
{
    static const QString prefix = QStringLiteral("_old_");
    return prefix;
}

QStringList Configuration::getSpecialFileNames()
{
    return {QStringLiteral("update"),
            QStringLiteral("libQtCore.so.4"),
            QStringLiteral("libQtGui.so.4"),
            QStringLiteral("libQtNetwork.so.4"),
            QStringLiteral("libqgif.so"),
            QStringLiteral("libqjpeg.so"),
            QStringLiteral("libqtaccessiblewidgets.so")};
}

bool Configuration::isSpecialFileName(const QString& name)
{
    return getSpecialFileNames().contains(name, Qt::CaseSensitive);
}

QString Configuration::getSessionDirPrefix()
{
    return QStringLiteral("voxharbor_temp_");
}
