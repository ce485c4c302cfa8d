#pragma once

#include <QObject>

// Power losses at many points of a real update and of a real publication,
// on every state the disk may hold afterwards under a strict and an
// ordered-metadata model (see CrashModel): the updater's next start leaves
// the installation exactly version 1 or version 2 and then completes
// version 2; a published version is absent or whole. A few points here;
// bench/bench_powerloss runs many more.
class TestPowerLoss : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void updateSurvivesPowerLoss();
    void publicationSurvivesPowerLoss_data();
    void publicationSurvivesPowerLoss();
};
