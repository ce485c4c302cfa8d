#pragma once

#include <QObject>

class TestProcessTools : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void bundleIsFiveLevelsAboveTheExecutable();
    void relativeExecutableDirIsMadeAbsolute();
    void missingBundleGivesEmptyPath();
    void macOsOpensTheBundle();
    void elsewhereStartsTheBundleExecutable();
    void elsewhereStartsNothingWithoutExecutable_data();
    void elsewhereStartsNothingWithoutExecutable();
    void startKvrClientLaunchesTheClient();
    void startKvrClientSaysWhyNothingStarted();
};
