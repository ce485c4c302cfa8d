#pragma once

#include <QObject>

class TestRollbackJournal : public QObject
{
    Q_OBJECT
private slots:
    void undo_data();
    void undo();
    void appendedRecordsUndoneNewestFirst();
    void packedStepsReadBack_data();
    void packedStepsReadBack();
};
