#pragma once

#include <QObject>

class TestVerifiedDownloads : public QObject
{
    Q_OBJECT
private slots:
    void correctFileIsFetchedAndChecked();
    void plannedSizeBoundsOnlyWhenGiven_data();
    void plannedSizeBoundsOnlyWhenGiven();
    void badCopyCostsItsMirror();
    void noMirrorHasAGoodCopy();
    void emptySumLooksForASignature();
    void emptyListNeedsNothing();
    void listMakesEachDirectoryOnce();
    void directoryThatCannotBeMadeStopsTheList();
    void listReportsPlannedTotalAtOnce();
    void listKeepsEndedFilesInItsFigures();
    void streamsAreBoundedByMirrorSlots_data();
    void streamsAreBoundedByMirrorSlots();
    void losingTheLastMirrorEndsWaitingDownloads_data();
    void losingTheLastMirrorEndsWaitingDownloads();
    void fullDiskKeepsTheMirrors();
};
