#include "app/Configuration.h"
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
    QCoreApplication app(argc, argv);
    const CliOptions options = CliOptions::parse(app.arguments());
    if (options.help) {
        const QString name = QFileInfo(app.applicationFilePath()).fileName();
        std::fputs(CliOptions::helpText(name).toLocal8Bit().constData(), stdout);
        return 0;
    }

    UpdateEngine::removeOldFilesOfInstallation();

    QTranslator updaterTranslator;
    if (updaterTranslator.load(QStringLiteral(":/i18n/update_") + QLocale::system().name()))
        app.installTranslator(&updaterTranslator);

    Configuration configuration;
    CliFrontEnd frontEnd(configuration, options);
    if (!configuration.parseCommandLineOptions(options.updaterArguments))
        return CliFrontEnd::ExitConfigurationError;
    frontEnd.start();
    return app.exec();
}
