#pragma once

#include "tasks/TaskSpecification.h"

class ASyncFunc;

// A task whose work runs on the application's global thread pool. The task
// object stays on the main thread; a fresh worker (createFunction()) does
// the work and reports back through queued signals only, so every state
// change of the task happens on the main thread.
//
// A user cancel only sets the flag: the worker runs to its end and its result
// is applied as usual. A result that arrives when the task is no longer
// Running (after reset(), say) is ignored.
class ASyncTaskSpecification : public TaskSpecification
{
    Q_OBJECT
public:
    ASyncTaskSpecification(QObject* parent, double parentProgressRange);

public slots:
    void execute() override;
    // Blocks until the whole global pool is idle, so no worker of an earlier
    // run is still writing into data this task's creator owns.
    void reset() override;

protected:
    virtual ASyncFunc* createFunction() = 0;
    virtual void connectDefaultSignals(ASyncFunc* func);
    virtual void runDone(bool ok);
    // The code of a failed run of the work; its reason is the last message
    // the work sent.
    virtual QString workFailureCode() const;

protected slots:
    void onRunResult(bool res);
    void onProgress(qreal progress);

private:
    // Counts the runs handed to the pool. A result or progress report still
    // queued from an earlier run (before a reset) carries an older number and
    // is dropped, so it can neither end nor move a later run.
    quint64 runGeneration = 0;
    // What the current run's work said last, and its first error.
    QString lastMessage;
    QString lastErrorCode;
    QString lastErrorText;
};
