#pragma once

#include "KillSchedule.h"
#include "ReleaseContent.h"
#include "TreeSnapshot.h"
#include "UpdateRig.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class UpdaterRun;

// An update rig for killing update runs: version 1 installed, version 2
// published and served by one nginx mirror. A trial kills a run with
// SIGKILL at one point of a KillSchedule, lets a second run finish the
// update, and then checks that the installation has converged: it equals
// version 2 exactly (a special file's displaced copy aside), no scratch,
// set-aside or partial file is left anywhere, the session and its record
// are gone, and nothing else in the rig changed. reset() lays version 1
// out again for the next trial.
//
// The programs run are parameters: any front end of the updater, copied
// into the installation's updater bundle with installProgram().
class KillRig
{
public:
    // How a kill went.
    struct Outcome
    {
        // The run died of the kill (rather than ending before it came).
        bool killed = false;
        // The last log line seen before the kill, and how many there were.
        QString lastLine;
        int linesSeen = 0;
        // What the run had got to, as the files it left show (for a program
        // that writes no log the only way to tell): "before the run",
        // "before the installation", "installing", "deleting", "cleaning
        // up" or "after the run".
        QString reached;
    };

    // `staleCopies`: files laid out with version 1 that an earlier update
    // left behind (an "_old_" copy, say), by path below the bundle's
    // Contents; the update removes them.
    // `limitRate`: the mirror's nginx limit_rate, empty for full speed.
    // `parentDir`: where the rig's directory is made (UpdateRig).
    KillRig(const ReleaseContent& v1, const ReleaseContent& v2,
            const QMap<QString, QByteArray>& staleCopies = {},
            const QByteArray& limitRate = QByteArray(), const QString& parentDir = QString());

    // A file system in memory with room for a rig, or empty when there is
    // none. A kill ends the process, not the machine: what it had written
    // is in the page cache either way, so such a disk shows the same as a
    // real one, and its syncs cost nothing, which keeps many runs quick.
    static QString memoryDisk();
    ~KillRig();

    bool isValid() const { return valid; }
    QString errorString() const { return error; }
    UpdateRig& rig() { return updateRig; }

    // Installs `program` beside the rig's update-cli in the updater bundle
    // and returns where it lies there.
    QString installProgram(const QString& program);
    // The installed update-cli.
    QString updateCli() const { return updateRig.updaterProgram(); }

    // Version 1 installed again, the temporary directory empty.
    bool reset();

    // What the run after a kill is given: update-cli's arguments for an
    // update to version 2 with --json lines.
    static QStringList updateArguments();

    // The timeline of an uninterrupted update by update-cli: its log lines
    // with their arrival times, and when it ended; the quickest of `runs`
    // runs, each from version 1, so that a disk that stalls once does not
    // stretch a stage beyond what the runs killed later take. False, with
    // the reason in errorString(), when a run did not converge.
    bool calibrate(int runs, KillSchedule::Timeline* timeline, qint64* endUs);

    // When update-cli begins the update, as the making of its session
    // directory shows, in microseconds after its start: the quickest of
    // `runs` runs, each killed there. -1 (reason in errorString()) when it
    // did not begin.
    qint64 updateStart(int runs);

    // Runs `program` and kills it with SIGKILL at `point`; `readsLog`: the
    // program writes --json lines that the point's anchor is looked for in.
    Outcome kill(const QString& program, const QStringList& arguments,
                 const KillSchedule::Point& point, bool readsLog);
    // A run to its end.
    std::unique_ptr<UpdaterRun> run(const QString& program, const QStringList& arguments);

    // Empty when the installation has converged after `completing`, the
    // run after the kill; else what is wrong.
    QString divergence(const UpdaterRun& completing) const;

    // What every run of the rig is started with.
    QProcessEnvironment environment() const;
    // The client as clientSnapshot() takes it, without the displaced copy
    // of a special file that holds version 1's bytes, which stays until
    // the updater's next start.
    TreeSnapshot clientWithoutKeptCopies() const;
    // Scratch or set-aside entries anywhere in the rig.
    QStringList scratchEntries() const;
    // Runs the event loop until the installation's journal exists while
    // `run` runs; false when the run ended or timed out first.
    bool waitForJournal(const UpdaterRun& run) const;

    // One trial: version 1 laid out again, `program` killed at `point`,
    // update-cli run to its end, and the result checked; `divergence`
    // empty when it converged.
    struct Trial
    {
        Outcome outcome;
        QString divergence;
    };
    Trial trial(const QString& program, const QStringList& arguments,
                const KillSchedule::Point& point, bool readsLog);

    // A trial at every point, added up.
    struct Summary
    {
        int points = 0;
        int killed = 0;
        int diverged = 0;
        // By stage: points, runs killed, runs that did not converge.
        QMap<QString, int> stagePoints;
        QMap<QString, int> stageKills;
        QMap<QString, int> stageDivergences;
        // How many kills found the run at each point Outcome::reached names.
        QMap<QString, int> reached;
        // Every point that did not converge; the first `described` with
        // what was wrong.
        QStringList failures;

        // One line per stage, in the order of `stages`.
        QString report(const QList<KillSchedule::Stage>& stages) const;
    };
    Summary trials(const QString& program, const QStringList& arguments,
                   const QList<KillSchedule::Point>& points, bool readsLog, int described = 3);

private:
    bool fail(const QString& text);
    bool calibrateOnce(KillSchedule::Timeline* timeline, qint64* endUs);
    // Runs the event loop until `run` has made its session directory;
    // false when it ended or timed out first.
    bool waitForSession(const UpdaterRun& run) const;
    // What is outside the bundle's Contents, and the updater bundle: every
    // entry by path with its kind, mode, size, inode and modification time,
    // which any write changes (reading every byte would take much longer).
    using Fingerprint = QMap<QString, QString>;
    static Fingerprint fingerprint(const QString& root, const QStringList& skippedTrees = {});
    static QString fingerprintDiff(const Fingerprint& now, const Fingerprint& before);
    Fingerprint outside() const;
    Fingerprint updaterBundle() const;
    QString reachedPoint() const;

    ReleaseContent v1;
    ReleaseContent v2;
    QMap<QString, QByteArray> staleCopies;
    UpdateRig updateRig;
    QString runtimeDir;
    bool valid = false;
    QString error;
    TreeSnapshot expectedClient;
    TreeSnapshot clientBefore;
    Fingerprint outsideBefore;
    Fingerprint bundleBefore;
    QByteArray mirrorListBefore;
};
