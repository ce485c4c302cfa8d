#pragma once

#include <QObject>

class TestMainTask : public QObject
{
    Q_OBJECT
private slots:
    void stagesAndWeights();
    void failedFirstStageStopsTheRest();
    void progressAfterPlanIsAtLeastItsShare();
    void resetEmptiesPlanAndRebuildsStages();
    void largeFilesAreCheckedBesideTheDownloads_data();
    void largeFilesAreCheckedBesideTheDownloads();
    void endWhileLargeFilesAreChecked_data();
    void endWhileLargeFilesAreChecked();
    void fifoAtAnInstalledNameIsReplaced();
};
