/*
 * Declares a Qt Test class whose private slots the runner calls by itself; a slot ending in _data
 * fills the table for its namesake.
 */
#pragma once

#include <QObject>

class TestBanner : public QObject
{
    Q_OBJECT
private slots:
    void answerToFirstRequest_data();
    void answerToFirstRequest();
    void noAnswerMeansOneRetryThenSilence();
    void strangersAreIgnored_data();
    void strangersAreIgnored();
    void onlyIPv4IsAsked();
    void engineAsksNothingWhileBannerDownloads();
    void windowShowsBannerFromServer();
    void labelOpensOnlyWebAddresses_data();
    void labelOpensOnlyWebAddresses();
};
