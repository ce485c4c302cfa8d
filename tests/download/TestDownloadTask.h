#pragma once

#include <QObject>

class TestDownloadTask : public QObject
{
    Q_OBJECT
private slots:
    void downloadsWholeFile();
    void badStatusRemovesMirrorAtOnce_data();
    void badStatusRemovesMirrorAtOnce();
    void transferErrorsAreChargedAndRetried_data();
    void transferErrorsAreChargedAndRetried();
    void everyAttemptTruncatesTheFile();
    void fileLeftUnderTheNameIsNeverWrittenInto_data();
    void fileLeftUnderTheNameIsNeverWrittenInto();
    void stallTimesOutOnTheSixteenthTick();
    void tricklingTransferTimesOut_data();
    void tricklingTransferTimesOut();
    void endlessHeadersAreCutOff_data();
    void endlessHeadersAreCutOff();
    void floodingMirrorStallsOnlyItself();
    void floodIsCutOffOnceItsServerIsUnused_data();
    void floodIsCutOffOnceItsServerIsUnused();
    void unknownSizeIsLearnedFromTheResponse();
    void progressFollowsBytesAndIsCapped();
    void waitingDownloadsShareOneSlot();
    void alphaFailureEndsTheTask();
    void userCancelStopsAtOnce();
    void userCancelWhileWaitingForASlot();
    void unwritableDestinationFails();
    void oversizedBodyFailsTheAttempt_data();
    void oversizedBodyFailsTheAttempt();
    void namesAreRequestedAsTheyAre_data();
    void namesAreRequestedAsTheyAre();
    void namesLeavingTheVersionDirectoryAreRefused_data();
    void namesLeavingTheVersionDirectoryAreRefused();
    void storedBytesAreTheServedBytes();
    void localWriteFailureIsNotChargedToTheMirror_data();
    void localWriteFailureIsNotChargedToTheMirror();
    void refusingMirrorDoesNotRecurse();
};
