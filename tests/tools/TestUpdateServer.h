#pragma once

#include <QObject>

// update-server run as a process on loopback, asked by the updater's own
// version query and by a test client speaking the banner query's bytes.
class TestUpdateServer : public QObject
{
    Q_OBJECT
private slots:
    void answersConfiguredVersions_data();
    void answersConfiguredVersions();
    void answersBanner_data();
    void answersBanner();
    void withoutBannerOnlyVersionsAreAnswered();
    void sighupReloadsConfig();
    void stagedReleaseFollowsTheSourceAddress();
    void failedReloadKeepsAnswers_data();
    void failedReloadKeepsAnswers();
    void garbageIsIgnored_data();
    void garbageIsIgnored();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void invalidConfigRefused_data();
    void invalidConfigRefused();
    void commandLine_data();
    void commandLine();
    void logReaderThatStallsOrLeavesCostsNoReplies_data();
    void logReaderThatStallsOrLeavesCostsNoReplies();
    void floodFromOneAddressGetsBoundedReplies();
    void bannerRepliesBoundedInBytes();
};
