#pragma once

#include <QObject>

// Updates from a version that publishes binary patches beside its files:
// patches used where they fit, and every way they can fail falling back to
// the whole file with nothing charged to the mirror.
class TestPatchedRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void patchesOrWholeFiles_data();
    void patchesOrWholeFiles();
    void publishedPatchesAreUsed();
};
