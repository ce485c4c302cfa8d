#pragma once

#include <QObject>

// The installation's journal on disk and the recovery that finishes an
// interrupted installation from it.
class TestInstallRecovery : public QObject
{
    Q_OBJECT
private slots:
    void unfinishedInstallationIsUndone_data();
    void unfinishedInstallationIsUndone();
    void tornLastRecordEndsTheJournal_data();
    void tornLastRecordEndsTheJournal();
    void damagedRecordInTheMiddle_data();
    void damagedRecordInTheMiddle();
    void stepsBehindALinkStayRecorded();
    void committedInstallationIsCompleted();
    void interruptedRenameByLinkKeepsOneName();
    void journalBehindALinkIsNotRead();
    void undosAreRecordedOnAFullDisk();
    void stageLeavesACommittedJournal();
    void failedStageLeavesNoJournal();
    void stageDoesNotStartWithoutItsJournal();
    void fullDiskRefusesTheStep();
    void createdFilesAreSyncedWithoutFollowingLinks();
    void filesHandedOverEarlyAreWaitedFor();
    void stepsRecordedInTheBackgroundKeepTheirOrder();
    void stepsRecordedTogetherAreUndoneWhereTaken_data();
    void stepsRecordedTogetherAreUndoneWhereTaken();
};
