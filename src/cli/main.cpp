#include "app/Configuration.h"
#include "app/HeapSettings.h"
#include "app/Translations.h"
#include "cli/CliFrontEnd.h"
#include "cli/CliOptions.h"
#include "engine/UpdateEngine.h"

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
    if (options.help) {
        const QString name = QFileInfo(app.applicationFilePath()).fileName();
        std::fputs(CliOptions::helpText(name).toLocal8Bit().constData(), stdout);
        return 0;
    }

    // One run per installation, before anything looks at it; a second one
    // says so and ends without touching it.
    QString lockProblem;
    if (!UpdateEngine::lockInstallation(&lockProblem))
        return CliFrontEnd::reportStartFailure(options, lockProblem);

    UpdateEngine::removeOldFilesOfInstallation();

    Configuration configuration;
    CliFrontEnd frontEnd(configuration, options);
    if (!configuration.parseCommandLineOptions(options.updaterArguments))
        return CliFrontEnd::ExitConfigurationError;
    frontEnd.start();
    return app.exec();
}
