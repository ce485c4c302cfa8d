#include "plan/MakeDownloadReplaceListTaskSpecification.h"

#include "plan/MakeDownloadReplaceListFunc.h"

MakeDownloadReplaceListTaskSpecification::MakeDownloadReplaceListTaskSpecification(
    Configuration* configuration, FileSpecifications& plan, QObject* parent,
    double parentProgressRange)
    : ASyncTaskSpecification(parent, parentProgressRange)
    , configuration(configuration)
    , fileSpecifications(plan)
{}

ASyncFunc* MakeDownloadReplaceListTaskSpecification::createFunction()
{
    return new MakeDownloadReplaceListFunc(configuration, newSpecifications);
}

void MakeDownloadReplaceListTaskSpecification::runDone(bool ok)
{
    // A result that arrives after a reset belongs to an abandoned run: the
    // base ignores it, and it must not refill the plan the pipeline's reset
    // has just emptied either.
    if (ok && state == Running) {
        fileSpecifications.downloadList = newSpecifications.downloadList;
        fileSpecifications.replaceList = newSpecifications.replaceList;
        fileSpecifications.deleteList = newSpecifications.deleteList;
    }
    ASyncTaskSpecification::runDone(ok);
}
