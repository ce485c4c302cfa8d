#include "app/Configuration.h"
#include "app/HeapSettings.h"
#include "app/Translations.h"
#include "engine/UpdateEngine.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

namespace {
constexpr int AutoStartDelayMs = 2000;
}

int main(int argc, char** argv)
{
    HeapSettings::apply();
    QApplication app(argc, argv);

    const QString localeName = QLocale::system().name();
    QTranslator updaterTranslator;
    if (Translations::loadUpdaterCatalogue(updaterTranslator, localeName))
        app.installTranslator(&updaterTranslator);
    QTranslator toolkitTranslator;
    if (Translations::loadToolkitCatalogue(toolkitTranslator, localeName))
        app.installTranslator(&toolkitTranslator);

    // One run per installation, before anything looks at it: a second one
    // says so in one box and ends without touching it.
    QString lockProblem;
    if (!UpdateEngine::lockInstallation(&lockProblem)) {
        QMessageBox::critical(nullptr, QObject::tr("Error"), lockProblem);
        return MainWindow::ExitConfigurationError;
    }

    // Old copies of files the previous run could not replace while this
    // program was using them.
    UpdateEngine::removeOldFilesOfInstallation();

    Configuration configuration;
    MainWindow window(configuration);
    // The reason has been shown in a box already; the window never appears.
    if (!configuration.parseCommandLineOptions())
        return MainWindow::ExitConfigurationError;
    if (configuration.startMode == Configuration::StartAutomatic)
        QTimer::singleShot(AutoStartDelayMs, &window, &MainWindow::onAutoStartUpdate);
    window.setUIToConfigSpecs();
    window.show();
    return app.exec();
}
