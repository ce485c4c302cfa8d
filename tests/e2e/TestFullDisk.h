#pragma once

#include <QObject>

// The real update-cli with its session directory or the installation on a
// small disk that fills up at one stage or another: the run stops with a
// text naming the disk, the installation is as it was, no mirror pays for
// it, and once there is room the next run completes the update.
class TestFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fullDiskStopsAndAlaterRunCompletes_data();
    void fullDiskStopsAndAlaterRunCompletes();
    void spaceCheckedBeforeDownloading_data();
    void spaceCheckedBeforeDownloading();
};
