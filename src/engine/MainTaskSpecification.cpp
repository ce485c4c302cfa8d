#include "engine/MainTaskSpecification.h"

#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"
#include "engine/PendingFilesTaskSpecification.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "patch/PatchDownloadTaskSpecification.h"
#include "plan/MakeDownloadReplaceListTaskSpecification.h"
#include "plan/PendingFileChecks.h"

#include <QVariant>

namespace {
// Which stage a sub-task is, kept on the task: there are only five.
const char StageProperty[] = "updateStage";
} // namespace

MainTaskSpecification::MainTaskSpecification(QNetworkAccessManager* networkManager,
                                             Mirrors* mirrors, Configuration* configuration,
                                             QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{
    connect(this, &ComposedTaskSpecification::subTaskStarting, this, [this](TaskSpecification* t) {
        emit stageStarted(UpdateStage::Stage(t->property(StageProperty).toInt()));
    });
}

void MainTaskSpecification::execute()
{
    emit message(tr("Starting update process"));
    makeSubtasksAndStart();
}

void MainTaskSpecification::makeSubtasksAndStart()
{
    FileSpecifications& plan = fileSpecifications;
    installed = false;
    planFigures = PlanFigures();
    addStage(new IniDownloadTaskSpecification(networkManager, mirrors, configuration, this,
                                              IniDownloadWeight),
             UpdateStage::Manifest);
    auto* planning =
        new MakeDownloadReplaceListTaskSpecification(configuration, plan, this, PlanWeight);
    // A check does not start anything beside its plan, so it waits for all
    // of it.
    planning->setLeaveLargeChecks(!planOnly);
    addStage(planning, UpdateStage::Plan);
    connect(planning, &TaskSpecification::finished, this, [this] { notePlanFigures(); });
    if (planOnly) {
        state = Running;
        executeSubTasks();
        return;
    }
    // Patches in place of whole files where the version has them; the
    // files made from them leave the download list.
    auto* patches =
        new PatchDownloadTaskSpecification(&plan.downloadList, &plan.replaceList, networkManager,
                                           mirrors, configuration, this, PatchWeight);
    addStage(patches, UpdateStage::Download);
    connect(patches, &TaskSpecification::finished, this,
            [this, patches] { notePatchFigures(patches->fetchedBytes()); });
    auto* downloads = new DownloadFileListTaskSpecification(
        &plan.downloadList, networkManager, mirrors, configuration, this, DownloadWeight);
    addStage(downloads, UpdateStage::Download);
    // Once fetched, the files are in the session directory, and their list
    // (a tenth of the run's memory at 100,000 files) is no longer needed.
    connect(downloads, &TaskSpecification::finished, this,
            [this] { fileSpecifications.downloadList = QList<FileDownloadSpecification>(); });
    // Large files the plan left to check beside the downloads, fetched now
    // if they turned out changed.
    auto* pending = new PendingFilesTaskSpecification(plan, networkManager, mirrors, configuration,
                                                      this, PendingWeight);
    addStage(pending, UpdateStage::Download);
    connect(pending, &TaskSpecification::finished, this, [this, pending] {
        planFigures.downloads += pending->addedDownloads();
        planFigures.downloadBytes += pending->fetchedBytes();
        planFigures.installs = fileSpecifications.replaceList.size();
    });
    auto* installation = new FileReplaceListTaskSpecification(&plan.replaceList, &plan.deleteList,
                                                              configuration, this, InstallWeight);
    addStage(installation, UpdateStage::Install);
    connect(installation, &TaskSpecification::finished, this, [this] {
        installed = true;
        emit installationCommitted();
    });
    addStage(new FileDeleteListTaskSpecification(&plan.deleteList, this, DeleteWeight),
             UpdateStage::Delete);
    state = Running;
    executeSubTasks();
}

void MainTaskSpecification::notePlanFigures()
{
    const FileSpecifications& plan = fileSpecifications;
    planFigures.built = true;
    planFigures.downloads = plan.downloadList.size();
    planFigures.downloadBytes = 0;
    for (const FileDownloadSpecification& file : plan.downloadList)
        planFigures.downloadBytes += file.size;
    planFigures.installs = plan.replaceList.size();
    planFigures.deletions = plan.deleteList.size();
}

void MainTaskSpecification::notePatchFigures(quint64 patchBytes)
{
    // What the run fetches: the patches (and their list), and the files
    // still to come whole.
    planFigures.downloadBytes = patchBytes;
    for (const FileDownloadSpecification& file : fileSpecifications.downloadList)
        planFigures.downloadBytes += file.size;
}

void MainTaskSpecification::addStage(TaskSpecification* task, UpdateStage::Stage stage)
{
    task->setProperty(StageProperty, int(stage));
    addSubTask(task);
}

void MainTaskSpecification::subtasksDone()
{
    // A run that ended before its pending checks were taken in has no use
    // for their outcomes.
    if (fileSpecifications.pendingChecks)
        fileSpecifications.pendingChecks->stop();
    if (getStateFromSubTasks() == Finished && !planOnly && configuration &&
        !configuration->tempDir.isEmpty()) {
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
    installed = false;
    planFigures = PlanFigures();
    journalRemoval.joinAll();
    ++removalRun;
    // The stages hold references into the plan: drop them before the lists.
    clearSubTasks();
    fileSpecifications.clear();
    resetForRebuild();
}
