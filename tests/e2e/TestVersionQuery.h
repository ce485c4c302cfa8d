#pragma once

#include <QObject>

// update-cli started without a version asks the real update-server on the
// version port, which is fixed: these runs must never overlap with others
// that use it.
class TestVersionQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void versionOfTheChannel_data();
    void versionOfTheChannel();
    void stagedRollout_data();
    void stagedRollout();
    void noVersionServer();
    void interruptDuringTheQuery();
};
