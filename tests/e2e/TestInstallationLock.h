#pragma once

#include <QObject>

// Two updaters started on one installation: exactly one of them updates
// it, and the other says that another update is running and ends without
// touching anything, whether both start at once or the second comes while
// the first is stopped in the middle of its installation.
class TestInstallationLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startedTogether();
    void secondStartWhileTheFirstIsPaused();
};
