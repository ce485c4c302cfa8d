#pragma once

#include <QObject>
#include <QStringList>

class TaskSpecification;

// Records the signals of one or more tasks in the order they arrive, as
// readable lines such as "root:progress 0.25" or "leaf:finished", so that
// tests can compare whole sequences across different signals.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SignalRecorder(QObject* parent = nullptr);

    void watch(TaskSpecification* task, const QString& name);
    void clear() { events.clear(); }
    // The recorded lines that start with `name + ":"`.
    QStringList of(const QString& name) const;

    QStringList events;
};
