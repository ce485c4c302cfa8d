#include "engine/MainTaskSpecification.h"

#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "plan/MakeDownloadReplaceListTaskSpecification.h"

MainTaskSpecification::MainTaskSpecification(QNetworkAccessManager* networkManager,
                                             Mirrors* mirrors, Configuration* configuration,
                                             QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{}

void MainTaskSpecification::execute()
{
    emit message(tr("Starting update process"));
    makeSubtasksAndStart();
}

void MainTaskSpecification::makeSubtasksAndStart()
{
    FileSpecifications& plan = fileSpecifications;
    addSubTask(new IniDownloadTaskSpecification(networkManager, mirrors, configuration, this,
                                                IniDownloadWeight));
    addSubTask(new MakeDownloadReplaceListTaskSpecification(configuration, plan, this, PlanWeight));
    addSubTask(new DownloadFileListTaskSpecification(&plan.downloadList, networkManager, mirrors,
                                                     configuration, this, DownloadWeight));
    addSubTask(new FileReplaceListTaskSpecification(&plan.replaceList, &plan.deleteList,
                                                    configuration, this, InstallWeight));
    addSubTask(new FileDeleteListTaskSpecification(&plan.deleteList, this, DeleteWeight));
    state = Running;
    executeSubTasks();
}

void MainTaskSpecification::subtasksDone()
{
    if (getStateFromSubTasks() == Finished && configuration && !configuration->tempDir.isEmpty())
        InstallJournal::removeAfterDeletions(Configuration::getAppRootPath(),
                                             fileSpecifications.deleteList);
    ComposedTaskSpecification::subtasksDone();
}

void MainTaskSpecification::reset()
{
    // The stages hold references into the plan: drop them before the lists.
    clearSubTasks();
    fileSpecifications.clear();
    resetForRebuild();
}
