/*
 * Turns the timeline of one whole run into moments at which later runs are killed. spread() finds
 * where each stage opens, draws one moment from each equal slice of it, and pointAt() rewrites
 * that moment as a log line to wait for plus a delay. fromUpdateStart() takes finished points and
 * times them from the start of the update instead, using the absolute time each point still
 * carries.
 */
#include "KillSchedule.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// The first line with `text` at or after `from`, or -1.
qsizetype findLine(const KillSchedule::Timeline& timeline, const QString& text, qsizetype from)
{
    for (qsizetype i = from; i < timeline.size(); ++i)
        if (timeline[i].text == text)
            return i;
    return -1;
}

KillSchedule::Point pointAt(const KillSchedule::Timeline& timeline, const QString& stage,
                            qint64 atUs)
{
    KillSchedule::Point point;
    point.stage = stage;
    point.atUs = atUs;
    point.delayUs = atUs;
    qsizetype last = -1;
    // The scan stops at the first later line, so the timeline must be in order of arrival. A line
    // that arrives exactly at the moment counts as seen and gives a delay of 0.
    for (qsizetype i = 0; i < timeline.size() && timeline[i].atUs <= atUs; ++i)
        last = i;
    if (last < 0)
        return point;
    point.anchor = timeline[last].text;
    point.delayUs = atUs - timeline[last].atUs;
    // Equal texts before the anchor are counted, since the text alone may not identify the line.
    // With "A" at 10, "B" at 20 and "A" at 30, the moment 35 becomes "A", occurrence 1, delay 5.
    for (qsizetype i = 0; i < last; ++i)
        if (timeline[i].text == point.anchor)
            ++point.occurrence;
    return point;
}

} // namespace

QString KillSchedule::Point::describe() const
{
    const QString after = fromUpdateStart ? QStringLiteral("the making of the session directory")
                          : anchor.isEmpty()
                              ? QStringLiteral("the start")
                              : QStringLiteral("\"%1\" (#%2)").arg(anchor).arg(occurrence + 1);
    return QStringLiteral("%1: %2 us after %3").arg(stage).arg(delayUs).arg(after);
}

QList<KillSchedule::Stage> KillSchedule::updateRunStages(int startUp, int productIni, int plan,
                                                         int downloads, int installation,
                                                         int deletions, int cleanUp)
{
    return {
        {QStringLiteral("start-up"), QString(), startUp},
        {QStringLiteral("product ini"), QStringLiteral("Starting update process"), productIni},
        {QStringLiteral("plan"), QStringLiteral("Compiling download and replace list"), plan},
        {QStringLiteral("downloads"), QStringLiteral("Downloading files"), downloads},
        {QStringLiteral("installation"), QStringLiteral("Starting file updates"), installation},
        {QStringLiteral("deletions"), QStringLiteral("Starting file deletes"), deletions},
        {QStringLiteral("clean-up"), QStringLiteral("Remove temporary files..."), cleanUp},
    };
}

QList<KillSchedule::Point> KillSchedule::spread(const Timeline& timeline, qint64 endUs,
                                                const QList<Stage>& stages, quint32 seed)
{
    // When each stage opens; -1: its opening line is not in the timeline.
    QList<qint64> opensAt;
    qsizetype searchFrom = 0;
    for (const Stage& stage : stages) {
        if (stage.opening.isEmpty()) {
            opensAt << 0;
            continue;
        }
        // A missing opening line leaves searchFrom where it was, so the stages after it can still
        // be found.
        const qsizetype line = findLine(timeline, stage.opening, searchFrom);
        opensAt << (line < 0 ? -1 : timeline[line].atUs);
        if (line >= 0)
            searchFrom = line + 1;
    }

    QRandomGenerator random(seed);
    QList<Point> points;
    for (qsizetype s = 0; s < stages.size(); ++s) {
        if (opensAt[s] < 0)
            continue;
        // Stages that never opened are passed over here, so their time belongs to the stage before
        // them.
        qint64 closesAt = endUs;
        for (qsizetype next = s + 1; next < stages.size(); ++next)
            if (opensAt[next] >= 0) {
                closesAt = opensAt[next];
                break;
            }
        const qint64 length = std::max<qint64>(1, closesAt - opensAt[s]);
        for (int i = 0; i < stages[s].points; ++i) {
            // Evenly spread: one point in each of `points` equal slices.
            const qint64 sliceStart = opensAt[s] + length * i / stages[s].points;
            // With more points than microseconds the division gives 0; bounded() needs a range of
            // at least 1. A stage from 1000 to 2000 with 4 points has slices of 250 starting at
            // 1000, 1250, 1500 and 1750.
            const qint64 slice = std::max<qint64>(1, length / stages[s].points);
            const qint64 at = sliceStart + qint64(random.bounded(quint64(slice)));
            points << pointAt(timeline, stages[s].name, at);
        }
    }
    return points;
}

QList<KillSchedule::Point> KillSchedule::fromUpdateStart(const QList<Point>& points,
                                                         qint64 updateStartUs)
{
    QList<Point> moved;
    for (Point point : points) {
        point.anchor.clear();
        point.occurrence = 0;
        point.fromUpdateStart = true;
        // With the update starting at 500, a point at 800 waits 300, and one at 200 waits 0.
        point.delayUs = std::max<qint64>(0, point.atUs - updateStartUs);
        moved << point;
    }
    return moved;
}
