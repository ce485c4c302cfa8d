#pragma once

#include <QObject>

// The real update-cli against nginx mirrors serving what update-publish
// wrote: a whole update, a cancelled and resumed one, and one that rolls
// back.
class TestUpdateRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void versionOneToTwo();
    void cancelledRunResumes_data();
    void cancelledRunResumes();
    void failedFileRollsBackEverything();
    void unusualFileNames_data();
    void unusualFileNames();
    void checkChangesNothing();
    void launchStartsTheUpdatedClient();
};
