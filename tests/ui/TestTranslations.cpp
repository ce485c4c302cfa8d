#include "TestTranslations.h"

#include "PrivateBundle.h"
#include "WindowRig.h"
#include "app/Translations.h"
#include "engine/UpdateEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

// Austria shows that a region without its own catalogue gets the German one; French has none and
// keeps the source texts.
void TestTranslations::windowTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("texts"); // title, start, details, beta, finished

    // clang-format off
    QTest::newRow("German")  << "de_DE" << QStringList{"Voxharbor 3 Client-Aktualisierung", "Aktualisierung starten", "Details", "Beta-Kanal", "Voxharbor starten"};
    QTest::newRow("Austria") << "de_AT" << QStringList{"Voxharbor 3 Client-Aktualisierung", "Aktualisierung starten", "Details", "Beta-Kanal", "Voxharbor starten"};
    QTest::newRow("French")  << "fr_FR" << QStringList{"Voxharbor 3 Client Update", "Start Update", "Details", "Beta channel", "Start Voxharbor"};
    // clang-format on
}

void TestTranslations::windowTexts()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, texts);

    // Declared before the rig, so it outlives the window and is already installed while the window
    // is being built.
    QTranslator translator;
    if (Translations::loadUpdaterCatalogue(translator, locale))
        QCoreApplication::installTranslator(&translator);
    WindowRig rig;
    rig.fixture.configuration.updateChannel = BetaChannel;
    rig.window().setUIToConfigSpecs();
    QStringList shown{rig.window().windowTitle(), rig.startButton()->text(),
                      rig.widget<QPushButton>("detailsButton")->text(),
                      rig.widget<QLabel>("versionLabel")->text()};
    // Stands in for a completed run and brings the button to its last text.
    emit rig.engine().updateFinished();
    shown << rig.startButton()->text();
    // The texts are collected by now. Removing the translator before the comparison means a
    // failure, which leaves the function at once, finds it already gone.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(shown, texts);
}

void TestTranslations::toolkitCatalogue()
{
    // The toolkit's installed catalogue gives the buttons of the boxes.
    QTranslator installed;
    QVERIFY(Translations::loadToolkitCatalogue(installed, QStringLiteral("de_DE")));
    // Qt keeps the texts of standard buttons in this context.
    QCOMPARE(installed.translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ja"));
    QTranslator none;
    QVERIFY(!Translations::loadToolkitCatalogue(none, QStringLiteral("xx_YY")));

    // A catalogue in "translations" below the working directory comes first.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("translations")));
    // The updater's own catalogue poses as Qt's. It contains "Start Update", which Qt's does not,
    // so the translation below proves that this copy was loaded.
    QVERIFY(QFile::copy(QStringLiteral(":/i18n/update_de.qm"),
                        dir.filePath(QStringLiteral("translations/qt_de.qm"))));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QTranslator local;
    const bool loaded = Translations::loadToolkitCatalogue(local, QStringLiteral("de_DE"));
    // Restored before the check, because a failing QVERIFY returns at once and would leave the
    // following tests in a directory that is being deleted.
    QDir::setCurrent(previous);
    QVERIFY(loaded);
    QCOMPARE(local.translate("MainWindow", "Start Update"),
             QStringLiteral("Aktualisierung starten"));
}

void TestTranslations::headlessProgram_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // the start of stdout and stderr together

    const QStringList invalid{QStringLiteral("client_macosx"), QStringLiteral("abc")};
    const QStringList help{QStringLiteral("--help")};
    // clang-format off
    QTest::newRow("de LC_ALL error") << "LC_ALL" << "de_DE.UTF-8" << invalid << 1 << "Fehler: Ungültige Versionsnummer (abc)";
    QTest::newRow("de LANG error")   << "LANG"   << "de_DE.UTF-8" << invalid << 1 << "Fehler: Ungültige Versionsnummer (abc)";
    QTest::newRow("fr error")        << "LC_ALL" << "fr_FR.UTF-8" << invalid << 1 << "Error: Invalid version nr (abc)";
    QTest::newRow("de help")         << "LANG"   << "de_DE.UTF-8" << help    << 0 << "Aufruf: update-cli [Optionen]";
    QTest::newRow("fr help")         << "LANG"   << "fr_FR.UTF-8" << help    << 0 << "Usage: update-cli [options]";
    QTest::newRow("de usage error")  << "LANG"   << "de_DE.UTF-8" << QStringList{"--bogus"} << 1 << "Fehler: unbekannte Option '--bogus' (siehe update-cli --help)";
    // clang-format on
}

void TestTranslations::headlessProgram()
{
    QFETCH(QString, variable);
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(variable, locale);
    // Its own root: the build tree's is locked by other tests' runs.
    const PrivateBundle bundle(QStringLiteral(UPDATE_CLI));
    QVERIFY(bundle.isValid());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(bundle.program(), arguments);
    QVERIFY(program.waitForFinished(30000));
    const QString printed =
        QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    QVERIFY2(printed.startsWith(output), qPrintable(printed));
    QCOMPARE(program.exitCode(), exitCode);
}
