#pragma once

#include <QObject>

// Update runs killed with SIGKILL at many points, from the start of the
// process to the removal of the session, each followed by a run that must
// bring the installation to exactly version 2 without anything left over.
class TestKillRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedAnywhere_data();
    void killedAnywhere();
};
