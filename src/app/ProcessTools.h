#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starting the client again after an update. The client is an application
// bundle two directory levels above the installation root.
class ProcessTools
{
public:
    // What to run to bring the client up: a program and its arguments.
    struct Launch
    {
        QString program;
        QStringList arguments;
    };

    // Starts the client detached and returns at once, with the null device
    // for its standard input, output and error: the client's lines never
    // reach the updater's own channels, and a caller reading those (a
    // script's pipe) is not held open for the client's whole life. False,
    // with the reason in `failure`, when there is no client to start or it
    // could not be started; the updater closes all the same.
    static bool startKvrClient(QString* failure = nullptr);

    // The canonical client bundle for an installation root; empty when no
    // such directory exists.
    static QString clientBundlePathFromRoot(const QString& appRootPath);
    // The same, starting from the directory of the updater's executable.
    static QString clientBundlePathFromExecutableDir(const QString& executableDir);

    // On macOS the bundle is handed to the document-opening tool, which
    // knows how to open bundles. Elsewhere the bundle's own executable is
    // started, and nothing is started when the bundle has none.
    static std::optional<Launch> clientLaunchFor(const QString& bundlePath, bool onMacOS);

    static QString macOpenTool() { return QStringLiteral("/usr/bin/open"); }
};
