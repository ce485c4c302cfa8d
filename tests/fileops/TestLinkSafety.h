/*
 * Declares one data-driven check, run once for each row of its _data slot.
 */
#pragma once

#include <QObject>

class TestLinkSafety : public QObject
{
    Q_OBJECT
private slots:
    void installationStaysInsideTheTree_data();
    void installationStaysInsideTheTree();
};
