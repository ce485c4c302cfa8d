/*
 * Turns task signals into text lines in one shared list, so the lines of several watched tasks
 * interleave in arrival order.
 */
#include "SignalRecorder.h"

#include "tasks/TaskSpecification.h"

SignalRecorder::SignalRecorder(QObject* parent)
    : QObject(parent)
{}

void SignalRecorder::watch(TaskSpecification* task, const QString& name)
{
    const QString p = name + QLatin1Char(':');
    // The recorder is the context object, so destroying it ends the connection and the lambda
    // cannot write to a dead list.
    connect(task, &TaskSpecification::finished, this,
            [this, p](TaskSpecification*) { events << p + "finished"; });
    connect(task, &TaskSpecification::canceled, this,
            [this, p](TaskSpecification*) { events << p + "canceled"; });
    connect(task, &TaskSpecification::error, this,
            [this, p](const QString& text) { events << p + "error " + text; });
    connect(task, &TaskSpecification::message, this,
            [this, p](const QString& text) { events << p + "message " + text; });
    connect(task, &TaskSpecification::updateProgress, this,
            [this, p](qreal v) { events << p + "progress " + QString::number(v, 'g', 6); });
}

QStringList SignalRecorder::of(const QString& name) const
{
    QStringList result;
    // With the colon, "leaf" does not also match the lines of a task named "leaf2".
    const QString p = name + QLatin1Char(':');
    for (const QString& e : events)
        if (e.startsWith(p))
            result << e;
    return result;
}
