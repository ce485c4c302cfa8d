#pragma once

#include "plan/FileSpecifications.h"
#include "tasks/ASyncTaskSpecification.h"

class Configuration;

// The plan-building stage of the update pipeline. The worker fills a plan
// of this task's own; the pipeline's shared plan is replaced by it only when
// the worker succeeded, on the main thread, so a failed or abandoned run
// leaves the shared plan as it was.
class MakeDownloadReplaceListTaskSpecification : public ASyncTaskSpecification
{
    Q_OBJECT
public:
    MakeDownloadReplaceListTaskSpecification(Configuration* configuration, FileSpecifications& plan,
                                             QObject* parent, double parentProgressRange);

protected:
    ASyncFunc* createFunction() override;
    void runDone(bool ok) override;

private:
    Configuration* configuration;
    FileSpecifications& fileSpecifications;
    FileSpecifications newSpecifications;
};
