#pragma once

#include <QObject>

class TestUpdateEngine : public QObject
{
    Q_OBJECT
private slots:
    void proxySetting_data();
    void proxySetting();
    void initializeRefusesWithoutMirrorFile();
    void initializeRefusesAlphaWithoutLocation();
    void initializeResumesSameVersion();
    void initializeRecordsTheSessionOnce_data();
    void initializeRecordsTheSessionOnce();
    void initializeCleansUpOtherVersion_data();
    void initializeCleansUpOtherVersion();
    void initializeIgnoresForeignRecord();
    void initializeFinishesInterruptedInstallation_data();
    void initializeFinishesInterruptedInstallation();
    void interruptedInstallationGivesBackTheMirrorList();
    void initializeLeavesForeignJournal();
    void unwritableJournalStopsTheRun();
    void lockHeldElsewhereStopsBeforeAnything();
    void damagedJournalStopsTheRun();
    void newSessionIsRecordedBeforeItIsMade();
    void successfulRunCleansUp();
    void userCancelKeepsSessionForNextRun();
    void cancelAmongDeletionsReportsTheInstalledUpdate();
    void failedRunEndsWithoutAbortText();
    void sampleReportsTransferWhileRunning();
    void cancelAndResetWhenIdleDoNothing();
    void bannerSizeLimit_data();
    void bannerSizeLimit();
    void bannerAddressesMustBeWebAddresses_data();
    void bannerAddressesMustBeWebAddresses();
    void cleanupDirectoryNeverFollowsLinks();
    void removeOldFilesOnlyTouchesOldCopies();
    void removeOldFilesKeepsCopiesToPutBack_data();
    void removeOldFilesKeepsCopiesToPutBack();
};
