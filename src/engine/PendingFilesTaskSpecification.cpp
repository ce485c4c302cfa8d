#include "engine/PendingFilesTaskSpecification.h"

#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "filesystem/DiskSpace.h"
#include "patch/PatchDownloadTaskSpecification.h"
#include "plan/PendingFileChecks.h"
#include "tasks/ErrorCode.h"

namespace {
// The share of the stage's weight the patches take; the rest is the
// downloads'.
constexpr double PatchShare = 0.1;
} // namespace

PendingFilesTaskSpecification::PendingFilesTaskSpecification(
    FileSpecifications& plan, QNetworkAccessManager* networkManager, Mirrors* mirrors,
    Configuration* configuration, QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , plan(plan)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{}

PendingFilesTaskSpecification::~PendingFilesTaskSpecification()
{
    // Not the plan: its owner may be gone already.
    if (waitingOn)
        waitingOn->forget();
}

quint64 PendingFilesTaskSpecification::fetchedBytes() const
{
    quint64 bytes = patches ? patches->fetchedBytes() : 0;
    for (const FileDownloadSpecification& file : downloads)
        bytes += file.size;
    return bytes;
}

void PendingFilesTaskSpecification::execute()
{
    state = Running;
    if (!plan.pendingChecks) {
        executeSubTasks();
        return;
    }
    const quint64 run = ++waitRun;
    waitingOn = plan.pendingChecks;
    waitingOn->whenFinished(this, [this, run] { onChecksEnded(run); });
}

void PendingFilesTaskSpecification::onChecksEnded(quint64 run)
{
    // A plan cleared or built anew since holds other checks, or none.
    if (run != waitRun || state != Running || plan.pendingChecks != waitingOn)
        return;
    if (cancelRequested) {
        waitingOn.reset();
        plan.pendingChecks.reset();
        userCancel();
        return;
    }
    if (!takeResults())
        return;
    makeSubtasksAndStart();
}

bool PendingFilesTaskSpecification::takeResults()
{
    const std::shared_ptr<PendingFileChecks> pending = std::move(waitingOn);
    plan.pendingChecks.reset();
    QList<FileReplaceSpecification> installs;
    quint64 downloadRoom = 0;
    quint64 installRoom = pending->plannedInstallRoom;
    for (const PendingFileChecks::Entry& entry : pending->entries()) {
        if (entry.check.installedPasses)
            continue;
        installs.append(entry.replace);
        installRoom = DiskSpace::added(installRoom, DiskSpace::onDisk(entry.check.size));
        if (entry.check.fetchedPasses)
            continue;
        downloads.append(entry.download);
        downloadRoom = DiskSpace::added(downloadRoom, DiskSpace::onDisk(entry.download.size));
    }
    downloadCount = downloads.size();
    if (installs.isEmpty())
        return true;
    emit message(tr("Large files of the listed size found changed: %1 (%2 to fetch)")
                     .arg(installs.size())
                     .arg(downloadCount));
    installs.append(plan.replaceList);
    plan.replaceList = std::move(installs);
    const QString shortage = DiskSpace::shortage(configuration->tempDir, downloadRoom,
                                                 Configuration::getAppRootPath(), installRoom);
    if (shortage.isEmpty())
        return true;
    emit error(shortage, ErrorCode::diskFull());
    errorCancel(ErrorCode::diskFull(), shortage);
    return false;
}

void PendingFilesTaskSpecification::makeSubtasksAndStart()
{
    if (!downloads.isEmpty()) {
        patches = new PatchDownloadTaskSpecification(&downloads, &plan.replaceList, networkManager,
                                                     mirrors, configuration, this, PatchShare);
        addSubTask(patches);
        addSubTask(new DownloadFileListTaskSpecification(&downloads, networkManager, mirrors,
                                                         configuration, this, 1 - PatchShare));
    }
    executeSubTasks();
}

void PendingFilesTaskSpecification::reset()
{
    ++waitRun;
    if (waitingOn)
        waitingOn->forget();
    waitingOn.reset();
    patches = nullptr;
    downloads.clear();
    downloadCount = 0;
    resetForRebuild();
}

void PendingFilesTaskSpecification::userCanceled()
{
    // The checks' outcomes are no longer wanted: they end at once.
    if (state == Running && waitingOn)
        waitingOn->stop();
    ComposedTaskSpecification::userCanceled();
}
