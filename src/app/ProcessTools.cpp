#include "app/ProcessTools.h"

#include "app/Configuration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

QString ProcessTools::clientBundlePathFromRoot(const QString& appRootPath)
{
    QString path = appRootPath;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QStringLiteral("../../");
    // Made absolute without cleaning the ".." away, so that the canonical
    // form resolves them after the symbolic links, as the file system does.
    if (QDir::isRelativePath(path))
        path = QDir::currentPath() + QLatin1Char('/') + path;
    // canonicalFilePath() returns an empty string for a path that does not exist. Without symbolic
    // links, the root "/opt/a/b" becomes "/opt/a/b/../../" and resolves to "/opt".
    return QFileInfo(path).canonicalFilePath();
}

QString ProcessTools::clientBundlePathFromExecutableDir(const QString& executableDir)
{
    return clientBundlePathFromRoot(Configuration::appRootPathFor(executableDir));
}

std::optional<ProcessTools::Launch> ProcessTools::clientLaunchFor(const QString& bundlePath,
                                                                  bool onMacOS)
{
    if (onMacOS)
        return Launch{macOpenTool(), {bundlePath}};

    // Appending to an empty path would give "/Contents/MacOS/...", an absolute path at the top of
    // the file system that has nothing to do with the installation.
    if (bundlePath.isEmpty())
        return std::nullopt;
    const QString executable =
        bundlePath + QStringLiteral("/Contents/MacOS/") + Configuration::getClientBinaryName();
    if (!QFileInfo(executable).isFile())
        return std::nullopt;
    return Launch{executable, {}};
}

bool ProcessTools::startKvrClient(QString* failure)
{
#ifdef Q_OS_MACOS
    constexpr bool onMacOS = true;
#else
    constexpr bool onMacOS = false;
#endif
    const QString bundle = clientBundlePathFromRoot(Configuration::getAppRootPath());
    const std::optional<Launch> launch = clientLaunchFor(bundle, onMacOS);
    if (!launch) {
        if (failure)
            *failure = bundle.isEmpty()
                           ? QCoreApplication::translate("ProcessTools", "no client bundle found")
                           : QCoreApplication::translate("ProcessTools", "no client program in %1")
                                 .arg(bundle);
        return false;
    }
    QProcess process;
    process.setProgram(launch->program);
    process.setArguments(launch->arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (failure)
        *failure = QStringLiteral("%1: %2").arg(launch->program, process.errorString());
    return false;
}
