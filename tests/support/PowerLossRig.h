#pragma once

#include "CrashModel.h"
#include "KillRig.h"
#include "ReleaseContent.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <random>

// Power losses in the middle of a real update: a KillRig (version 1
// installed, version 2 published and served by nginx) whose update-cli run
// from 1 to 2 is recorded once with the file-system recorder, and a
// CrashModel of what that run did to the installation and to the updater's
// temporary directory. A trial lays out one state a power loss may leave,
// runs update-cli with no mirror reachable (so that only the recovery of
// the installation can act), checks that the installation is exactly
// version 1 or version 2, then runs it with the mirror and checks that the
// installation has converged to version 2 with nothing left over. The
// user's settings in update.ini must survive every state.
class PowerLossRig
{
public:
    // `recorder`: the preloaded recorder library.
    PowerLossRig(const ReleaseContent& v1, const ReleaseContent& v2, const QString& recorder,
                 const QString& parentDir = QString());

    bool isValid() const { return valid; }
    QString errorString() const { return error; }
    const CrashModel& model() const { return crashModel; }

    // One state: empty when it converged, else what went wrong.
    QString trial(const CrashModel::State& state);

    // Trials at every point (CrashModel::trials), the temporary directory
    // lost in every other state as a memory file system would lose it.
    CrashModel::Summary trials(const QList<int>& points, int statesPerPoint, std::mt19937& random,
                               int described = 3);

private:
    bool fail(const QString& text);
    bool record(const QString& recorder);
    bool patchJournalInodes(const QHash<quint64, quint64>& inodes);
    QString settingsProblem();
    QString versionProblem();
    std::unique_ptr<UpdaterRun> runUpdater();

    KillRig kills;
    QTemporaryDir logDir;
    CrashModel crashModel;
    QByteArray mirrorList;
    QString userSettings;
    TreeSnapshot version1;
    TreeSnapshot version2;
    bool valid = false;
    QString error;
};
