#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class ComposedTaskSpecification;
class TaskSpecification;

// The sub-tasks of a composed task in the order they start, each seen
// before it executes: a list that makes its sub-tasks as they start has
// none to look at beforehand. `describe`, when given, gives each one's
// line of the layout at that moment (the sub-task may be gone by the end);
// `onStart` may connect to the sub-task before it runs.
class StartedSubTasks : public QObject
{
    Q_OBJECT
public:
    using Describe = std::function<QString(const TaskSpecification*)>;
    using OnStart = std::function<void(int index, TaskSpecification*)>;

    explicit StartedSubTasks(ComposedTaskSpecification& task, Describe describe = {},
                             OnStart onStart = {});

    QList<QPointer<TaskSpecification>> tasks;
    QStringList layout;

private:
    Describe describe;
    OnStart onStart;
};
