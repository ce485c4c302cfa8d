#pragma once

#include <QObject>

class TestPlanFileChecks : public QObject
{
    Q_OBJECT
private slots:
    void resultsComeInListOrder_data();
    void resultsComeInListOrder();
    void pendingChecksReportOnce_data();
    void pendingChecksReportOnce();
    void onlyLargeFilesOfTheRightSizeWait_data();
    void onlyLargeFilesOfTheRightSizeWait();
    void pipesFailWithoutWaiting_data();
    void pipesFailWithoutWaiting();
};
