#include "TestUpdateProgram.h"

#include "DevKey.h"
#include "KillRig.h"
#include "NginxServer.h"
#include "PrivateBundle.h"
#include "TreeBuilder.h"
#include "UpdaterRun.h"
#include "app/Configuration.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Limit for one run of the updater; a program that exceeds it is killed.
constexpr int ProgramTimeoutMs = 120000;

// `ended` is false if the program did not finish by itself in time. The exit code stays -1 for a
// crash or a kill, so neither can pass for a result of the program.
struct ProgramRun
{
    bool ended = false;
    int exitCode = -1;
    QStringList probeLog;
    QString output;
};

// Runs `program` offscreen in the given locale with the window probe, which
// answers boxes and closes the window once the start button reads
// `closeText`.
ProgramRun runWithProbe(const QString& program, const QStringList& arguments, const QString& locale,
                        const QString& closeText,
                        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("probe.log"));
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(WINDOW_PROBE_DIR));
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
                       QStringLiteral("windowprobe:") + logPath + QLatin1Char('|') + closeText);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    run.ended = process.waitForFinished(ProgramTimeoutMs);
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAll());
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly))
        run.probeLog =
            QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// Keeps the order of the lines, so the first and last matches are also the first and last in time.
QStringList linesStartingWith(const QStringList& lines, const QString& prefix)
{
    QStringList result;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            result << line;
    return result;
}

// The keys are paths relative to `dir`, the values the files' contents.
void writeRelease(const QString& dir, const QMap<QString, QByteArray>& files)
{
    for (auto it = files.begin(); it != files.end(); ++it)
        treebuilder::writeFile(dir, it.key(), it.value());
}

// The version and banner server on the fixed version port; the banner part
// on a port of the system's choosing, since this run needs no banner.
class FixedPortVersionServer
{
public:
    bool start(const QString& configPath, QString* error)
    {
        process.setProgram(QStringLiteral(UPDATE_SERVER));
        process.setArguments({QStringLiteral("--config"), configPath, QStringLiteral("--bind"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("--banner-port"),
                              QStringLiteral("0")});
        process.start();
        if (!process.waitForStarted() || !process.waitForReadyRead(10000) ||
            !process.readAllStandardOutput().startsWith("listening")) {
            *error = QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        return true;
    }
    ~FixedPortVersionServer()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }

private:
    QProcess process;
};

} // namespace

void TestUpdateProgram::automaticRunUpdatesInstallation()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    const QMap<QString, QByteArray> version1{{QStringLiteral("readme.txt"), "version 1\n"},
                                             {QStringLiteral("lib/a.dylib"), "library 1"},
                                             {QStringLiteral("obsolete.txt"), "dropped in 2"}};
    const QMap<QString, QByteArray> version2{
        {QStringLiteral("readme.txt"), "version 2\n"},
        {QStringLiteral("lib/a.dylib"), "library 2"},
        {QStringLiteral("data/new.dat"), treebuilder::varied(300000, 2)}};

    QTemporaryDir work;
    QVERIFY2(work.isValid(), qPrintable(work.errorString()));
    const QString root = work.filePath(QStringLiteral("install"));
    writeRelease(root, version1);
    writeRelease(work.filePath(QStringLiteral("release1")), version1);
    writeRelease(work.filePath(QStringLiteral("release2")), version2);
    const QString updater = root + QStringLiteral("/update.app/Contents/MacOS/update");
    QVERIFY(QDir().mkpath(QFileInfo(updater).path()));
    QVERIFY(QFile::copy(QStringLiteral(UPDATE_PROGRAM), updater));
    QVERIFY(QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess publish;
    publish.setProcessChannelMode(QProcess::MergedChannels);
    publish.start(QStringLiteral(UPDATE_PUBLISH),
                  {QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-k"),
                   DevKey::privateKeyPath(), QStringLiteral("-o"),
                   work.filePath(QStringLiteral("mirror")), QStringLiteral("-s"),
                   QStringLiteral("client=") + work.filePath(QStringLiteral("release2")),
                   QStringLiteral("--previous"),
                   QStringLiteral("client=") + work.filePath(QStringLiteral("release1"))});
    QVERIFY(publish.waitForFinished(60000));
    QVERIFY2(publish.exitCode() == 0, publish.readAll().constData());

    // The workers run as an unprivileged user, as on a real mirror.
    QString error;
    QVERIFY2(NginxServer::openPathTo(work.filePath(QStringLiteral("mirror")), &error),
             qPrintable(error));
    NginxServer nginx({work.filePath(QStringLiteral("mirror"))});
    QVERIFY2(nginx.start(&error), qPrintable(error));
    {
        QSettings mirrors(root + QStringLiteral("/mirrors.ini"), QSettings::IniFormat);
        mirrors.beginWriteArray(QStringLiteral("mirrors"));
        mirrors.setArrayIndex(0);
        mirrors.setValue(QStringLiteral("mirror"), QStringLiteral("local"));
        mirrors.endArray();
        mirrors.setValue(QStringLiteral("local/url"), nginx.url(0));
    }
    const QString serverConfig = work.filePath(QStringLiteral("server.ini"));
    treebuilder::writeFile(work.path(), QStringLiteral("server.ini"),
                           "[versions]\nstable=2\nbeta=2\nalpha=2\n");
    FixedPortVersionServer versionServer;
    QVERIFY2(versionServer.start(serverConfig, &error), qPrintable(error));

    const ProgramRun run = runWithProbe(updater, {QStringLiteral("--nouser")}, QStringLiteral("C"),
                                        QStringLiteral("Start Voxharbor"));

    QVERIFY2(run.ended, qPrintable(run.probeLog.join(QLatin1Char('\n'))));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(linesStartingWith(run.probeLog, QStringLiteral("box|")).isEmpty(),
             qPrintable(run.probeLog.join(QLatin1Char('\n'))));
    QCOMPARE(run.probeLog.value(0), QStringLiteral("shown"));
    const QStringList states = linesStartingWith(run.probeLog, QStringLiteral("button|"));
    QCOMPARE(states.value(0), QStringLiteral("button|Start Update|enabled"));
    QCOMPARE(states.value(states.size() - 1), QStringLiteral("button|Start Voxharbor|enabled"));
    QCOMPARE(run.probeLog.value(run.probeLog.size() - 1), QStringLiteral("closing"));

    for (auto it = version2.begin(); it != version2.end(); ++it)
        QCOMPARE(treebuilder::readFile(root + QLatin1Char('/') + it.key()), it.value());
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/obsolete.txt")));
    QSettings settings(root + QStringLiteral("/update.ini"), QSettings::IniFormat);
    QVERIFY(!settings.childGroups().contains(QStringLiteral("current")));
}

// A box line has four fields: the word box, the title, the text and whether the box had a parent.
// French has no catalogue and gets the English texts.
void TestUpdateProgram::invalidVersionEndsBeforeWindow_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("box");

    // clang-format off
    QTest::newRow("English") << "C"           << "box|Error|Invalid version nr (abc)|noparent";
    QTest::newRow("German")  << "de_DE.UTF-8" << "box|Fehler|Ungültige Versionsnummer (abc)|noparent";
    QTest::newRow("French")  << "fr_FR.UTF-8" << "box|Error|Invalid version nr (abc)|noparent";
    // clang-format on
}

void TestUpdateProgram::invalidVersionEndsBeforeWindow()
{
    QFETCH(QString, locale);
    QFETCH(QString, box);

    // Its own root: the build tree's is locked by other tests' runs.
    const PrivateBundle bundle(QStringLiteral(UPDATE_PROGRAM));
    QVERIFY(bundle.isValid());
    const ProgramRun run =
        runWithProbe(bundle.program(), {Configuration::getUpdateType(), QStringLiteral("abc")},
                     locale, QString());
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 1);
    // One box, and the window never appeared.
    QCOMPARE(run.probeLog, QStringList{box});
}

// The window started while update-cli of the same installation is stopped
// in the middle of its installation: one box says that another update is
// running, the window never appears, nothing is touched, and update-cli,
// let go on, installs version 2.
void TestUpdateProgram::windowWhileUpdateCliInstalls()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    KillRig rig(ReleaseContent::demo(1, 60), ReleaseContent::demo(2, 60), {}, QByteArray(),
                KillRig::memoryDisk());
    QVERIFY2(rig.isValid(), qPrintable(rig.errorString()));
    const QString window = rig.installProgram(QStringLiteral(UPDATE_PROGRAM));
    QVERIFY(!window.isEmpty());

    std::unique_ptr<UpdaterRun> cli;
    for (int attempt = 0; attempt < 5 && !cli; ++attempt) {
        QVERIFY2(rig.reset(), qPrintable(rig.errorString()));
        auto run = std::make_unique<UpdaterRun>(rig.updateCli(), KillRig::updateArguments(),
                                                rig.environment());
        QVERIFY(run->start());
        if (!rig.waitForJournal(*run)) {
            QVERIFY(run->waitForEnd(UpdateRig::UpdaterTimeoutMs));
            continue;
        }
        run->interrupt(SIGSTOP);
        QVERIFY(run->waitUntilStopped(UpdateRig::UpdaterTimeoutMs));
        cli = std::move(run);
    }
    QVERIFY2(cli, "the journal never showed while update-cli ran");
    const TreeSnapshot before = rig.rig().clientSnapshot();

    const ProgramRun run =
        runWithProbe(window, {Configuration::getUpdateType(), QStringLiteral("2")},
                     QStringLiteral("C"), QString(), rig.environment());
    const TreeSnapshot after = rig.rig().clientSnapshot();
    cli->interrupt(SIGCONT);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.probeLog.size(), 1);
    QVERIFY2(run.probeLog.value(0).startsWith(
                 QStringLiteral("box|Error|Another update of this installation (")),
             qPrintable(run.probeLog.join(QLatin1Char('\n'))));
    QVERIFY2(after == before, qPrintable(after.diff(before)));

    QVERIFY2(cli->waitForEnd(UpdateRig::UpdaterTimeoutMs), qPrintable(cli->describe()));
    const QString divergence = rig.divergence(*cli);
    QVERIFY2(divergence.isEmpty(), qPrintable(divergence));
}
