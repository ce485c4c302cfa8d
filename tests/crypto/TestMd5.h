#pragma once

#include <QObject>

// The MD5 implementation that the plan and the publisher hash with.
class TestMd5 : public QObject
{
    Q_OBJECT
private slots:
    void knownDigests_data();
    void knownDigests();
    void agreesWithTheFrameworkInEveryPiecing();
};
