#pragma once

#include <QObject>

class TestPlanRecords : public QObject
{
    Q_OBJECT
private slots:
    void freshRecordsAreEmpty();
    void clearEmptiesEveryListAndLeavesCopies();
    void destinationPaths_data();
    void destinationPaths();
    void prefixGoesOnTheFileNamePart();
    void digestsReadBackAsWritten_data();
    void digestsReadBackAsWritten();
};
