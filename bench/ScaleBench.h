#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// How the real update-cli's work grows with the number of files: for each
// size, an installation of that many small files, a version 2 that changes
// nine in ten of them and removes the rest, published with update-publish
// and served by nginx; update-cli updates the installation end to end, then
// runs again over the installation now current (a plan that hashes every
// file and finds nothing to do).
//
// Each run goes through the measuring program (its peak memory is its own)
// with its --json lines read as they come: the arrival of each stage's first
// line gives the stage's wall time, and the process's CPU time (all its
// threads) read from /proc at that moment the stage's CPU time. Printed per
// size: wall and CPU time, peak resident memory, the time from the last line
// to the end of the process, and per file the wall and CPU time of the plan,
// the downloads, the installation, the deletions and the clean-up, with the
// ratio of the largest size's per-file figures to the smallest's.
class ScaleBench
{
public:
    ScaleBench(const QList<int>& fileCounts, const QString& parentDir);

    // Runs every update-cli under a command (a profiler); its figures then
    // include the command's cost.
    void setUpdaterPrefix(const QStringList& prefix) { updaterPrefix = prefix; }
    // Also updates each installation once more with the window program,
    // offscreen, under a probe plugin that measures the longest time its
    // event loop stood still.
    void setWindowProbe(bool on) { windowProbe = on; }

    void run();

    // The stages a run reports, in order.
    enum Stage { Start, Plan, Downloads, Install, Deletions, CleanUp, StageCount };
    struct Sample
    {
        double wall = -1; // seconds since the start; -1: not seen
        double cpu = 0;
    };
    struct RunFigures
    {
        Sample stages[StageCount + 1]; // the last: the last line
        double wall = 0;
        double cpu = 0;
        double peakMiB = 0;
        double exitLag = 0; // from the last line to the end of the process
        int exitCode = -1;
        double stageWall(int stage) const;
        double stageCpu(int stage) const;
        // The first stage after `stage` that was seen; StageCount (the
        // last line) when none was.
        int nextSeen(int stage) const;
    };

    struct WindowFigures
    {
        qint64 longestStallMs = -1;
        int stallsOver100Ms = 0;
        double longestAt = 0;
        double wall = 0;
        QString gaps; // "SECONDS:MS" for each gap over 50 ms
    };

private:
    RunFigures runUpdater(const QString& program, const QString& tempDir, const QString& logPath);
    WindowFigures runWindow(const QString& program, const QString& tempDir, const QString& logPath);

    QList<int> fileCounts;
    QString parentDir;
    QStringList updaterPrefix;
    bool windowProbe = false;
};
