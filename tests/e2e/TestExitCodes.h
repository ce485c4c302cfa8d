#pragma once

#include <QObject>

// The exit codes of update-cli for what stops it before an update starts.
class TestExitCodes : public QObject
{
    Q_OBJECT
private slots:
    void stopsBeforeTouchingAnything_data();
    void stopsBeforeTouchingAnything();
};
