/*
 * Declares the Qt Test slots for installing a whole list of files and for the deletion stage after
 * it; a _data slot supplies the rows for its namesake.
 */
#pragma once

#include <QObject>

class TestInstallPlan : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void emptyReplaceList();
    void installsThePlanThenDeletes();
    void failureRestoresTheInstallation_data();
    void failureRestoresTheInstallation();
    void undoWarningsWhenTheTreeWasTouched();
    void fullDiskIsReportedOnce();
    void userCancel_data();
    void userCancel();
    void resetAfterSuccessKeepsTheInstallation();
    void deletionIsBestEffort();
    void emptyDeleteList();
    void cancelStopsTheDeletions();
};
