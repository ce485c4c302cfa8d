/*
 * Declares one private slot per test; Qt Test calls them in this order, on tasks whose work runs
 * in the thread pool.
 */
#pragma once

#include <QObject>

class TestASyncTask : public QObject
{
    Q_OBJECT
private slots:
    void successReportsInOrderOnMainThread();
    void failureKeepsLastProgress();
    void userCancelLetsWorkerFinish();
    void lateResultIgnoredAfterReset();
    void resetWaitsForTheWorker();
    void lateResultDoesNotEndTheNextRun();
    void workerIsDeletedAfterRun();
    void deletingTaskWhileWorkerRunsIsSafe();
    void composedRunsWorkersInParallel();
};
