#pragma once

#include <QObject>

// The real update-cli with an honest nginx mirror beside a hostile one that
// the test serves itself: bodies without end or far larger than they should
// be, redirects in a loop, wrong bytes of the right size, one file for every
// request, a product ini that does not match its signature, transfers that
// trickle and header sections that never end. Each run completes from the
// honest mirror, with the session on a disk no larger than the planned
// files and the product ini's bound, and the hostile mirror is charged or
// struck off as its fault deserves.
class TestHostileMirrors : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileBodiesAreSurvived_data();
    void hostileBodiesAreSurvived();
    void tricklingMirrorsAreStruckOff();
    void honestSlowMirrorIsKept();
};
