#pragma once

#include <QObject>
#include <QTemporaryDir>

// What update-publish writes, read back with independent tools and the
// updater's own plan builder, and the releases it refuses.
class TestUpdatePublish : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signatureVerifiesWithOpenssl();
    void digestsAndSizesMatchIndependentTools();
    void packedFilesUnpackToTheOriginals();
    void planBuilderReadsExactlyTheRelease();
    void packPatternsMatchPathOrName_data();
    void packPatternsMatchPathOrName();
    void packingLevel_data();
    void packingLevel();
    void refusals_data();
    void refusals();
    void warnings_data();
    void warnings();
    void executablesTheUpdaterMarksNeedNoWarning();
    void closedOutputDirectoryIsOpened();
    void replaceSwapsTheWholeVersion();
    void checkShowsTheDifferenceAndWritesNothing_data();
    void checkShowsTheDifferenceAndWritesNothing();
    void patchesFromEarlierVersions_data();
    void patchesFromEarlierVersions();

private:
    QTemporaryDir dir;
    QString mirror; // the tree published in initTestCase
    QString publicPem;
};
