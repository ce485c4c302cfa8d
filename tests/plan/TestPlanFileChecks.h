/*
 * Declares one Qt Test case, run once per data row.
 */
#pragma once

#include <QObject>

class TestPlanFileChecks : public QObject
{
    Q_OBJECT
private slots:
    void resultsComeInListOrder_data();
    void resultsComeInListOrder();
};
