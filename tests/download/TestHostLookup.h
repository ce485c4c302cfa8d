#pragma once

#include <QObject>

class TestHostLookup : public QObject
{
    Q_OBJECT
private slots:
    void namesTheSystemKnows_data();
    void namesTheSystemKnows();
    void silentNameServerCostsOnlyTheDeadline();
};
