#pragma once

#include <QObject>

class TestIniDownload : public QObject
{
    Q_OBJECT
private slots:
    void subTasksFollowWhatTheSessionHolds_data();
    void subTasksFollowWhatTheSessionHolds();
    void failedCheckFetchesBothAgain();
    void replacedVersionStartsAfresh();
    void givesUpAfterTooManyFailedChecks();
    void unverifiedIniCostsItsMirror();
    void userCancelDuringAFailingCheckStops();
    void missingMirrorsEndTheStage();
    void oversizedAnnouncementFailsAtOnce_data();
    void oversizedAnnouncementFailsAtOnce();
};
