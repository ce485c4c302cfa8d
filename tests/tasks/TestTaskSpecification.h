#pragma once

#include <QObject>

class TestTaskSpecification : public QObject
{
    Q_OBJECT
private slots:
    void finishEmitsWeightedProgressBeforeFinished();
    void setProgressIsWeighted();
    void cancelsEmitOnlyCanceledAndKeepProgress_data();
    void cancelsEmitOnlyCanceledAndKeepProgress();
    void resetReturnsToNotStarted();
    void userCanceledOnlySetsTheFlag();
    void baseTimeTickReportsNothing();
};
