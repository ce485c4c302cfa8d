#pragma once

#include <QObject>

class TestComposedTask : public QObject
{
    Q_OBJECT
private slots:
    void emptyTaskFinishesAtOnce();
    void concurrencyBoundIsKeptFull_data();
    void concurrencyBoundIsKeptFull();
    void immediateSubTasksDoNotNest();
    void failureStopsFurtherStarts();
    void failureWaitsForRunningSiblings();
    void finalStateFromSubTasks_data();
    void finalStateFromSubTasks();
    void userCancelAfterLastRunningFinishes();
    void userCancelWithPendingSubTasks();
    void userCancelWhenNotRunningSetsOnlyOwnFlag();
    void failureTravelsUpThroughLevels();
    void progressIsWeightedSum();
    void progressSumIsExact_data();
    void progressSumIsExact();
    void progressFollowsManySubTasks();
    void timeTickAddsUpSubTasks();
    void clearSubTasksDisconnectsAndDeletesLater();
    void finishedSubTasksAreReleased_data();
    void finishedSubTasksAreReleased();
    void cancelStopsMakingSubTasks();
    void resetAllowsARerun();
    void rerunFromInsideAnEndKeepsTheBound();
    void rebuiltTaskConcludesOncePerRun_data();
    void rebuiltTaskConcludesOncePerRun();
    void givingUpFromASubTaskSignalConcludesOnce();
    void noticeStopsAtSubTasksOfAnEndedRun_data();
    void noticeStopsAtSubTasksOfAnEndedRun();
};
