#pragma once

#include <QObject>

// The shaping proxy of the benchmarks as a peer sees it: the bytes arrive
// intact and in order both ways and are counted per route, an end of
// stream passes through in each direction, and a side that goes away takes
// the other with it. No figure here depends on timing.
class TestShapingProxy : public QObject
{
    Q_OBJECT
private slots:
    void echoesIntactAndCounts_data();
    void echoesIntactAndCounts();
    void countsEachRouteApart();
    void refusedTargetClosesTheClient();
    void vanishedClientClosesTheTarget_data();
    void vanishedClientClosesTheTarget();
};
