#include "PowerLossRig.h"

#include "TreeBuilder.h"
#include "UpdaterRun.h"
#include "fileops/InstallJournal.h"
#include "fileops/JournalCodec.h"

#include <QFile>
#include <QSettings>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Settings of the user's that every state must keep.
const QByteArray Settings = QByteArrayLiteral("[update]\nstreams=4\n\n[Channel]\nbeta=true\n");
const QString Untouched[] = {QStringLiteral("Resources/update.app"),
                             QStringLiteral("Resources/mirrors.ini")};

// The settings groups of an update.ini, the session record left out.
QString userGroups(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    QStringList values;
    for (const QString& key : settings.allKeys())
        if (!key.startsWith(QLatin1String("current/")))
            values << key + QLatin1Char('=') + settings.value(key).toString();
    values.sort();
    return values.join(QLatin1Char('\n'));
}

} // namespace

PowerLossRig::PowerLossRig(const ReleaseContent& v1, const ReleaseContent& v2,
                           const QString& recorder, const QString& parentDir)
    : kills(v1, v2, {}, QByteArray(), parentDir)
{
    if (!kills.isValid()) {
        fail(kills.errorString());
        return;
    }
    version1 = UpdateRig::expectedClient(v1);
    version2 = UpdateRig::expectedClient(v2);
    mirrorList = treebuilder::readFile(kills.rig().installRoot() + QStringLiteral("/mirrors.ini"));
    valid = record(recorder);
}

bool PowerLossRig::fail(const QString& text)
{
    error = text;
    return false;
}

bool PowerLossRig::record(const QString& recorder)
{
    if (!logDir.isValid())
        return fail(QStringLiteral("no directory for the log"));
    if (!kills.reset() || !kills.rig().writeSettings(Settings))
        return fail(kills.errorString());
    userSettings = userGroups(kills.rig().installRoot() + QStringLiteral("/update.ini"));
    const QStringList roots{kills.rig().contentsDir(), kills.rig().updaterTempDir()};
    QStringList untouched;
    for (const QString& name : Untouched)
        untouched << name;
    if (!crashModel.start(roots, untouched))
        return fail(crashModel.errorString());

    struct stat status;
    if (::stat(QFile::encodeName(kills.rig().contentsDir()).constData(), &status) != 0)
        return fail(QStringLiteral("cannot look at the installation"));
    QProcessEnvironment environment = kills.environment();
    const QString log = logDir.filePath(QStringLiteral("run.log"));
    environment.insert(QStringLiteral("LD_PRELOAD"), recorder);
    environment.insert(QStringLiteral("FSREC_LOG"), log);
    environment.insert(QStringLiteral("FSREC_DEV"), QString::number(quint64(status.st_dev)));
    UpdaterRun run(kills.updateCli(), KillRig::updateArguments(), environment);
    if (!run.start() || !run.waitForEnd(UpdateRig::UpdaterTimeoutMs))
        return fail(QStringLiteral("the recorded run did not end: ") + run.describe());
    const QString divergence = kills.divergence(run);
    if (!divergence.isEmpty())
        return fail(QStringLiteral("the recorded run did not converge: ") + divergence);
    if (!crashModel.readLog(log))
        return fail(crashModel.errorString());
    return true;
}

bool PowerLossRig::patchJournalInodes(const QHash<quint64, quint64>& inodes)
{
    // The journal names the installed file a step moved aside by its
    // inode; a power loss keeps inode numbers, the files laid out here got
    // new ones.
    const QString path = InstallJournal::pathIn(kills.rig().installRoot());
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadWrite))
        return fail(QStringLiteral("cannot open ") + path);
    const QByteArray bytes = file.readAll();
    const JournalCodec::Contents contents = JournalCodec::parse(bytes);
    for (const JournalCodec::Record& record : contents.records) {
        if (record.kind != JournalCodec::StepGroupKind)
            continue;
        QList<JournalCodec::Step> steps = record.steps;
        for (JournalCodec::Step& step : steps)
            if (step.displacedInode != 0)
                step.displacedInode = inodes.value(step.displacedInode, step.displacedInode);
        const QByteArray patched = JournalCodec::stepsRecord(steps);
        if (patched.size() != record.size)
            return fail(QStringLiteral("a journal record changed its size when patched"));
        if (!file.seek(record.offset) || file.write(patched) != patched.size())
            return fail(QStringLiteral("cannot patch ") + path);
    }
    return true;
}

std::unique_ptr<UpdaterRun> PowerLossRig::runUpdater()
{
    return kills.run(kills.updateCli(), KillRig::updateArguments());
}

QString PowerLossRig::settingsProblem()
{
    const QString now = userGroups(kills.rig().installRoot() + QStringLiteral("/update.ini"));
    return now == userSettings
               ? QString()
               : QStringLiteral("the user's settings in update.ini are now:\n") + now;
}

QString PowerLossRig::versionProblem()
{
    const TreeSnapshot client = kills.clientWithoutKeptCopies();
    if (client == version1 || client == version2)
        return QString();
    return QStringLiteral("neither version 1 nor version 2; against version 1:\n%1\nagainst "
                          "version 2:\n%2")
        .arg(client.diff(version1), client.diff(version2));
}

QString PowerLossRig::trial(const CrashModel::State& state)
{
    QHash<quint64, quint64> inodes;
    if (!crashModel.layOut(state, &inodes) || !patchJournalInodes(inodes))
        return QStringLiteral("cannot lay out the state: ") + crashModel.errorString() + error;
    const QString mirrors = kills.rig().installRoot() + QStringLiteral("/mirrors.ini");

    // No mirror: only what the updater finds on the disk can act.
    treebuilder::writeFile(kills.rig().installRoot(), QStringLiteral("mirrors.ini"),
                           "[mirrors]\n1\\mirror=gone\nsize=1\n[gone]\nurl=http://127.0.0.1:9/\n",
                           0644);
    const std::unique_ptr<UpdaterRun> recovering = runUpdater();
    QStringList problems;
    if (!recovering->hasEnded())
        problems << QStringLiteral("the run without a mirror did not end");
    const QString afterRecovery = versionProblem();
    if (!afterRecovery.isEmpty())
        problems << QStringLiteral("after the run without a mirror: ") + afterRecovery;
    const QString settings = settingsProblem();
    if (!settings.isEmpty())
        problems << settings;

    treebuilder::writeFile(kills.rig().installRoot(), QStringLiteral("mirrors.ini"), mirrorList,
                           0644);
    const std::unique_ptr<UpdaterRun> completing = runUpdater();
    const QString divergence = kills.divergence(*completing);
    if (!divergence.isEmpty())
        problems << QStringLiteral("after the run with the mirror: ") + divergence;
    const QString settingsAfter = settingsProblem();
    if (!settingsAfter.isEmpty() && settings.isEmpty())
        problems << settingsAfter;
    if (!problems.isEmpty())
        problems.prepend(QStringLiteral("the run without a mirror: ") + recovering->describe());
    return problems.join(QLatin1Char('\n'));
}

CrashModel::Summary PowerLossRig::trials(const QList<int>& points, int statesPerPoint,
                                         std::mt19937& random, int described)
{
    return crashModel.trials(
        points, statesPerPoint, random, 1,
        [this](const CrashModel::State& state) { return trial(state); }, described);
}
