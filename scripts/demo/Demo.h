#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class UpdateRig;
class UpdaterRun;

// The demo: an installation of version 1 in the bundle layout below a
// fresh temporary directory, version 2 published with update-publish and
// served by nginx as two mirrors, update-server answering the version
// query, and the updater run with "--nouser" against them (the window when
// it is built and a display is there, else update-cli, whose output is
// shown as it comes). Then one line says whether the installation equals
// version 2, and one how long it all took.
//
// SIGINT and SIGTERM are passed on to the updater as a cancel while it
// runs; on every way out the servers are stopped and the directory removed.
class Demo : public QObject
{
    Q_OBJECT
public:
    enum ExitCode { ExitEqual = 0, ExitFailed = 1 };

    Demo();
    ~Demo() override;

    // The process's exit code: 0 when the installation equals version 2,
    // 1 when something failed, 128 + the signal number when interrupted.
    int run();

private:
    void onSignal(int signalNumber);
    bool setUp();
    bool interrupted() const { return signalReceived != 0; }
    int runUpdater();
    int check(int updaterExit);
    int end(int code);
    void say(const QString& text) const;

    QElapsedTimer clock;
    std::unique_ptr<UpdateRig> rig;
    std::unique_ptr<UpdaterRun> updater;
    bool windowed = false;
    int signalReceived = 0;
};
