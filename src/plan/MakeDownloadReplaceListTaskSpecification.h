#pragma once

#include "plan/FileSpecifications.h"
#include "tasks/ASyncTaskSpecification.h"

class Configuration;

// The plan-building stage of the update pipeline. The worker builds a plan
// of its own and hands it over with its result; the pipeline's shared plan
// is replaced by it only when the worker succeeded, on the main thread, so a
// failed or abandoned run leaves the shared plan as it was. The worker never
// writes into this task, so the task may be deleted while it runs.
class MakeDownloadReplaceListTaskSpecification : public ASyncTaskSpecification
{
    Q_OBJECT
public:
    MakeDownloadReplaceListTaskSpecification(Configuration* configuration, FileSpecifications& plan,
                                             QObject* parent, double parentProgressRange);

    // Lets the plan leave its large files' checks running beside the next
    // stages (MakeDownloadReplaceListFunc); the plan then holds them.
    void setLeaveLargeChecks(bool leave) { leaveLargeChecks = leave; }

protected:
    ASyncFunc* createFunction() override;
    void runDone(bool ok) override;
    QString workFailureCode() const override;

private:
    Configuration* configuration;
    FileSpecifications& fileSpecifications;
    bool leaveLargeChecks = false;
    // The plan handed over by the current run's worker, on the main thread.
    FileSpecifications newSpecifications;
    // Counts the workers made, so that a plan still queued from an earlier
    // run is never taken for the current one's.
    quint64 workerCount = 0;
};
