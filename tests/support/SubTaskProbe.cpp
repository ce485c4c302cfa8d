/*
 * Counts the running sub-tasks at every timer tick and keeps the maximum; a peak that falls
 * between two ticks goes unseen.
 */
#include "SubTaskProbe.h"

#include "tasks/ComposedTaskSpecification.h"

SubTaskProbe::SubTaskProbe(const ComposedTaskSpecification& task, int intervalMs)
    : task(task)
{
    connect(&timer, &QTimer::timeout, this, &SubTaskProbe::sample);
    timer.start(intervalMs);
}

void SubTaskProbe::sample()
{
    int running = 0;
    for (const TaskSpecification* sub : task.getSubTasks())
        running += sub->getState() == TaskSpecification::Running;
    most = qMax(most, running);
}
