#pragma once

#include <QObject>

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void formAsDesigned();
    void downloadLabels_data();
    void downloadLabels();
    void progressBar_data();
    void progressBar();
    void detailsButtonShowsAndHidesLog();
    void logCanBeCopiedWhole();
    void logIsPlainAndBounded();
    void iconAndAccessibleNames();
    void boxesShowTextAsItIs();
    void channelLabel_data();
    void channelLabel();
    void startButtonThroughRun();
    void cancelledRunOffersRestart();
    void closeQuestionAnsweredNo();
    void closeQuestionAnsweredYesQuitsWhenCancelled();
    void closeAfterYesRefusedWithoutAsking();
    void yesAfterRunEndedClosesWindow();
    void errorIsLoggedAndShown();
    void boxesOpenAfterTheEngineSignalReturns_data();
    void boxesOpenAfterTheEngineSignalReturns();
    void fatalErrorsEndEventLoop_data();
    void fatalErrorsEndEventLoop();
    void bannerShownOnlyForPictures_data();
    void bannerShownOnlyForPictures();
};
