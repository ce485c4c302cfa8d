#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Where to kill an update run: moments spread over the stages of a run, each
// given as a log line to wait for and a delay after it, so that a kill lands
// at about the same point of the work however fast the machine runs.
//
// The moments come from the timeline of a whole run (calibrate once, kill
// many times): within each stage they are spread evenly at random, from a
// seed, so that a failing point can be tried again.
class KillSchedule
{
public:
    // One line of a run's log and when it arrived, in microseconds after the
    // run was started.
    struct Line
    {
        qint64 atUs = 0;
        QString text;
    };
    using Timeline = QList<Line>;

    // A stage of a run: from the first line `opening` to the opening line of
    // the next stage (or the end of the run).
    struct Stage
    {
        QString name;
        QString opening; // empty: the start of the process
        int points = 0;
    };

    struct Point
    {
        QString stage;
        // The log line to wait for and which of the lines with that text it
        // is (0: the first); an empty anchor is the start of the process,
        // or of the update (below).
        QString anchor;
        int occurrence = 0;
        qint64 delayUs = 0;
        // When the kill would come in the timeline it was made from.
        qint64 atUs = 0;
        // Timed from the moment the update makes its session directory.
        bool fromUpdateStart = false;

        QString describe() const;
    };

    // The stages of a run of update-cli, in order, with the number of points
    // each gets: start-up, product ini, plan, downloads, installation,
    // deletions, clean-up of the session.
    static QList<Stage> updateRunStages(int startUp, int productIni, int plan, int downloads,
                                        int installation, int deletions, int cleanUp);

    // `endUs`: when the run of `timeline` ended. Stages whose opening line is
    // missing from the timeline get no points; stages are taken in order.
    static QList<Point> spread(const Timeline& timeline, qint64 endUs, const QList<Stage>& stages,
                               quint32 seed);

    // The same moments for a program that writes no log: every point waits
    // from the moment its update makes its session directory, which came
    // `updateStartUs` after the start in the timeline's run. Points before
    // that moment come at it.
    static QList<Point> fromUpdateStart(const QList<Point>& points, qint64 updateStartUs);
};
