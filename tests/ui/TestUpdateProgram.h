#pragma once

#include <QObject>

// Runs of the real `update` program, watched from the inside by the window
// probe plugin.
class TestUpdateProgram : public QObject
{
    Q_OBJECT
private slots:
    void automaticRunUpdatesInstallation();
    void invalidVersionEndsBeforeWindow_data();
    void invalidVersionEndsBeforeWindow();
    void windowWhileUpdateCliInstalls();
};
