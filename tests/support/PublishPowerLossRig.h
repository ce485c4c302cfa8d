#pragma once

#include "CrashModel.h"
#include "ReleaseContent.h"

#include <QString>
#include <QTemporaryDir>

#include <random>

// Power losses while update-publish writes a version into a mirror tree:
// the run is recorded once with the file-system recorder, and every state
// a crash may leave of the tree (CrashModel) is checked. The version's
// directory must be absent, or hold a complete version whose product ini
// verifies against the development key and whose every file has the digest
// and size the product ini gives; with --replace over an older complete
// version, it must never be absent.
class PublishPowerLossRig
{
public:
    static constexpr int Version = 3;

    // Publishes `release`; with `over`, version 3 already holds `over` and
    // the run replaces it.
    PublishPowerLossRig(const ReleaseContent& release, const ReleaseContent* over,
                        const QString& recorder);

    bool isValid() const { return valid; }
    QString errorString() const { return error; }
    const CrashModel& model() const { return crashModel; }

    QString trial(const CrashModel::State& state) const;
    CrashModel::Summary trials(const QList<int>& points, int statesPerPoint, std::mt19937& random,
                               int described = 3);

    // Empty when `versionDir` holds a complete, verifiable version.
    static QString versionProblem(const QString& versionDir);

private:
    bool fail(const QString& text);
    bool publish(const ReleaseContent& release, const QString& tag, const QString& recorder);

    QTemporaryDir base;
    CrashModel crashModel;
    bool replacing = false;
    bool valid = false;
    QString error;
};
