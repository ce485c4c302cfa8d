#pragma once

#include <QObject>

// The real update-cli against mirrors that lie, refuse or are not there,
// and against a product ini whose signature does not verify.
class TestMirrorFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void faultyMirrorsAreStruckOff();
    void noWorkingMirrorSaysWhy_data();
    void noWorkingMirrorSaysWhy();
    void unverifiedProductIniChangesNothing();
    void goodMirrorAmongBadOnesCompletes();
};
