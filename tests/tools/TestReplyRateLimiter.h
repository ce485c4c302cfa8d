#pragma once

#include <QObject>

// The reply limits of update-server, driven by a clock the test sets.
class TestReplyRateLimiter : public QObject
{
    Q_OBJECT
private slots:
    void burstThenRate();
    void addressesAreIndependent();
    void totalLimitCoversAllAddresses();
    void addressTableStaysBounded();
    void clockGoingBackGivesNothing();
    void bytesBoundOneAddress();
    void refusedReplyTakesNothing();
    void totalBytesCoverAllAddresses();
};
