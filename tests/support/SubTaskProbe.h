#pragma once

#include <QObject>
#include <QTimer>

class ComposedTaskSpecification;

// Samples, from the event loop, how many sub-tasks of a composed task are
// running, and keeps the highest count seen.
class SubTaskProbe : public QObject
{
    Q_OBJECT
public:
    explicit SubTaskProbe(const ComposedTaskSpecification& task, int intervalMs = 1);

    int mostRunning() const { return most; }

private:
    void sample();

    const ComposedTaskSpecification& task;
    QTimer timer;
    int most = 0;
};
