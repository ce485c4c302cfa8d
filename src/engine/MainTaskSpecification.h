#pragma once

#include "engine/UpdateStage.h"
#include "plan/FileSpecifications.h"
#include "tasks/ComposedTaskSpecification.h"
#include "tasks/WorkerThreads.h"

class Configuration;
class Mirrors;
class QNetworkAccessManager;

// The root of one update run: five stages strictly one after another
// (product ini, plan, downloads, installation, deletions), each with a fixed
// share of the overall progress. It owns the plan the stages fill and read;
// the stages hold references to the plan's lists, so all five can be built
// up front while the lists are still empty.
//
// When the deletions are done, the installation's journal on disk has
// nothing left to finish, and goes, once the deletions' directories are on
// disk: on a thread of its own, since that waits for the disk.
class MainTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    static constexpr double IniDownloadWeight = 0.1;
    static constexpr double PlanWeight = 0.05;
    static constexpr double PatchWeight = 0.02;
    static constexpr double DownloadWeight = 0.36;
    static constexpr double PendingWeight = 0.02;
    static constexpr double InstallWeight = 0.4;
    static constexpr double DeleteWeight = 0.05;

    // None of the pointers is owned.
    MainTaskSpecification(QNetworkAccessManager* networkManager, Mirrors* mirrors,
                          Configuration* configuration, QObject* parent,
                          double parentProgressRange);

    const FileSpecifications& getFileSpecifications() const { return fileSpecifications; }
    // Only the product ini and the plan: what a check needs; nothing is
    // fetched, installed or deleted. Before execute().
    void setPlanOnly(bool only) { planOnly = only; }
    // Whether the installation stage has finished: the new version is in
    // place and committed, and only obsolete files may be left to delete.
    bool isInstalled() const { return installed; }

    // The plan's size, as it stood when it was built (the lists change
    // later: the downloads' goes once they are fetched, and the displaced
    // copies join the deletions').
    struct PlanFigures
    {
        bool built = false;
        qsizetype downloads = 0;
        quint64 downloadBytes = 0;
        qsizetype installs = 0;
        qsizetype deletions = 0;
    };
    const PlanFigures& getPlanFigures() const { return planFigures; }
    // Nothing to fetch, install or delete.
    bool isUpToDate() const
    {
        return planFigures.built && planFigures.installs == 0 && planFigures.deletions == 0;
    }

signals:
    // As each stage starts.
    void stageStarted(UpdateStage::Stage stage);
    // The new version is in place and its journal committed: nothing
    // fetched into the session directory is needed any more.
    void installationCommitted();

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;

protected:
    void makeSubtasksAndStart();

private:
    void addStage(TaskSpecification* task, UpdateStage::Stage stage);
    void notePlanFigures();
    void notePatchFigures(quint64 patchBytes);
    void removeJournalInBackground();
    void onJournalRemoved(quint64 run);

    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    Configuration* configuration;
    FileSpecifications fileSpecifications;
    bool installed = false;
    bool planOnly = false;
    PlanFigures planFigures;
    // Which removal is this run's; a reset makes an earlier one's end stale.
    quint64 removalRun = 0;
    // Last, so that a removal under way ends before the plan goes.
    WorkerThreads journalRemoval;
};
