#include "StartedSubTasks.h"

#include "tasks/ComposedTaskSpecification.h"

StartedSubTasks::StartedSubTasks(ComposedTaskSpecification& task, Describe describe,
                                 OnStart onStart)
    : describe(std::move(describe))
    , onStart(std::move(onStart))
{
    connect(&task, &ComposedTaskSpecification::subTaskStarting, this, [this](TaskSpecification* t) {
        tasks << t;
        if (this->describe)
            layout << this->describe(t);
        if (this->onStart)
            this->onStart(int(tasks.size()) - 1, t);
    });
}
