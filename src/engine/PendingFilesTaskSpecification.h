#pragma once

#include "plan/FileDownloadSpecification.h"
#include "plan/FileSpecifications.h"
#include "tasks/ComposedTaskSpecification.h"

#include <QList>

#include <memory>

class Configuration;
class Mirrors;
class PendingFileChecks;
class PatchDownloadTaskSpecification;
class QNetworkAccessManager;

// The stage after the downloads that takes the plan's pending checks
// (PendingFileChecks) into the plan, once they have all ended: a file found
// current stays as it is; one found changed goes to the front of the
// installation's list (they are the run's largest files, which go first)
// and, unless an earlier session has fetched it already, is fetched now,
// by a patch where the version has one and whole otherwise, after a check
// that the room it needs is free. Without pending checks the stage ends at
// once.
class PendingFilesTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    PendingFilesTaskSpecification(FileSpecifications& plan, QNetworkAccessManager* networkManager,
                                  Mirrors* mirrors, Configuration* configuration, QObject* parent,
                                  double parentProgressRange);
    ~PendingFilesTaskSpecification() override;

    // What the stage added to the run, once it has finished.
    qsizetype addedDownloads() const { return downloadCount; }
    quint64 fetchedBytes() const;

public slots:
    void execute() override;
    void reset() override;
    void userCanceled() override;

private:
    void onChecksEnded(quint64 run);
    // Moves what the checks found into the plan; false, with an error,
    // when the files to fetch or to install do not fit.
    bool takeResults();
    void makeSubtasksAndStart();

    FileSpecifications& plan;
    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    Configuration* configuration;
    // The files this stage fetches.
    QList<FileDownloadSpecification> downloads;
    qsizetype downloadCount = 0;
    PatchDownloadTaskSpecification* patches = nullptr;
    // The checks waited for: held here, so that the wish to hear of their
    // end can be taken back for certain before this task goes, whatever
    // became of the plan.
    std::shared_ptr<PendingFileChecks> waitingOn;
    // Which wait is this run's; a reset makes an earlier one's end stale.
    quint64 waitRun = 0;
};
