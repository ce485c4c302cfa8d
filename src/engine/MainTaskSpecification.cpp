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
    auto* downloads = new DownloadFileListTaskSpecification(
        &plan.downloadList, networkManager, mirrors, configuration, this, DownloadWeight);
    addSubTask(downloads);
    // Once fetched, the files are in the session directory, and their list
    // (a tenth of the run's memory at 100,000 files) is no longer needed.
    connect(downloads, &TaskSpecification::finished, this,
            [this] { fileSpecifications.downloadList = QList<FileDownloadSpecification>(); });
    addSubTask(new FileReplaceListTaskSpecification(&plan.replaceList, &plan.deleteList,
                                                    configuration, this, InstallWeight));
    addSubTask(new FileDeleteListTaskSpecification(&plan.deleteList, this, DeleteWeight));
    state = Running;
    executeSubTasks();
}

void MainTaskSpecification::subtasksDone()
{
    if (getStateFromSubTasks() == Finished && configuration && !configuration->tempDir.isEmpty()) {
        removeJournalInBackground();
        return;
    }
    ComposedTaskSpecification::subtasksDone();
}

void MainTaskSpecification::removeJournalInBackground()
{
    const quint64 run = ++removalRun;
    const QString root = Configuration::getAppRootPath();
    // A copy shares the list; nothing changes it meanwhile.
    const PackedPathList deleted = fileSpecifications.deleteList;
    journalRemoval.startThen(
        this, [root, deleted] { InstallJournal::removeAfterDeletions(root, deleted); },
        [this, run] { onJournalRemoved(run); });
}

void MainTaskSpecification::onJournalRemoved(quint64 run)
{
    if (run == removalRun && state == Running)
        ComposedTaskSpecification::subtasksDone();
}

void MainTaskSpecification::reset()
{
    journalRemoval.joinAll();
    ++removalRun;
    // The stages hold references into the plan: drop them before the lists.
    clearSubTasks();
    fileSpecifications.clear();
    resetForRebuild();
}
