#pragma once

#include "tasks/ComposedTaskSpecification.h"

// A composed task whose sub-tasks the test adds before execute(); counts how
// often it concluded.
class PlainComposedTask : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    PlainComposedTask(int concurrency, double weight, QObject* parent = nullptr)
        : ComposedTaskSpecification(concurrency, weight, parent)
    {}

    void execute() override { executeSubTasks(); }
    void subtasksDone() override
    {
        ++doneCount;
        ComposedTaskSpecification::subtasksDone();
    }

    using ComposedTaskSpecification::setReleaseFinished;

    int runningCount() const { return runningTasks.size(); }
    int pendingCount() const { return pendingTasks.size(); }

    int doneCount = 0;
};
