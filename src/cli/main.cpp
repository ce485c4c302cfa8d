#include "app/Configuration.h"
#include "app/HeapSettings.h"
#include "app/SignalWatcher.h"
#include "app/Translations.h"
#include "cli/CliFrontEnd.h"
#include "cli/CliOptions.h"
#include "engine/UpdateEngine.h"
#include "tasks/ErrorCode.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

int main(int argc, char** argv)
{
    HeapSettings::apply();
    QCoreApplication app(argc, argv);
    // Before anything is printed, the help included.
    QTranslator updaterTranslator;
    if (Translations::loadUpdaterCatalogue(updaterTranslator, QLocale::system().name()))
        app.installTranslator(&updaterTranslator);

    const CliOptions options = CliOptions::parse(app.arguments());
    const QString name = QFileInfo(app.applicationFilePath()).fileName();
    if (options.help) {
        std::fputs(CliOptions::helpText(name).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!options.usageError.isEmpty())
        return CliFrontEnd::reportStartFailure(
            options,
            QCoreApplication::translate("CliOptions", "%1 (see %2 --help)")
                .arg(options.usageError, name),
            ErrorCode::usage());
    if (options.version) {
        std::fputs(CliOptions::versionText(name).toLocal8Bit().constData(), stdout);
        return 0;
    }

    // One run per installation, before anything looks at it; a second one
    // says so and ends without touching it.
    QString lockProblem;
    if (!UpdateEngine::lockInstallation(&lockProblem))
        return CliFrontEnd::reportStartFailure(options, lockProblem, ErrorCode::locked());

    // A check changes nothing in the installation.
    if (!options.check)
        UpdateEngine::removeOldFilesOfInstallation();

    Configuration configuration;
    CliFrontEnd frontEnd(configuration, options);
    // A signal while the version server is asked ends the wait at once.
    configuration.setInterruptDescriptor(SignalWatcher::descriptor());
    if (!configuration.parseCommandLineOptions(options.updaterArguments))
        return configuration.wasInterrupted() ? frontEnd.cancelBeforeStart()
                                              : int(CliFrontEnd::ExitConfigurationError);
    frontEnd.start();
    return app.exec();
}
