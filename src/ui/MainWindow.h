#pragma once

#include "app/Configuration.h"
#include "ui/Banner.h"
#include "ui_MainWindow.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QMenu;
class SupportLog;
class UpdateEngine;

// The updater's only window: title, logo, banner, channel, download figures,
// overall progress, a details log that can be shown or hidden, and one start
// button that starts the update, starts it again after a cancel, and at the
// end starts the client. It owns the engine and only presents what the
// engine reports; errors become message boxes, and fatal ones end the event
// loop with exit code 2 (engine) or 1 (configuration).
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ExitConfigurationError = 1;
    static constexpr int ExitEngineError = 2;
    // Lines the details log keeps.
    static constexpr int MaxLogLines = 5000;

    // The banner server is the version server's host; tests pass their own.
    explicit MainWindow(Configuration& configuration,
                        const QString& bannerHost = Configuration::defaultVersionServerHost(),
                        quint16 bannerPort = Banner::DefaultPort);

    // Shows the update channel; called once the command line and the local
    // settings have been read.
    void setUIToConfigSpecs();

    UpdateEngine* getEngine() const { return engine; }
    bool isReadyToLaunch() const { return readyToLaunch; }
    bool isAbortRequested() const { return abortRequested; }

    static QString copyrightLine();
    // The details log's context menu: the standard one, and an entry that
    // copies the whole log.
    QMenu* makeLogMenu();
    // Puts the whole details log on the clipboard, for a support request.
    void copyLog();

public slots:
    void onAutoStartUpdate();
    void onAppendText(const QString& text);
    void onProgressUpdate(qreal doneFrac);
    void onDownloadProgress(quint64 downloadDone, quint64 downloadTotal, quint64 speed,
                            bool downloading);
    void onUpdateFinished();
    void onUpdateCanceled();
    void onError(const QString& errorMessage);
    void onFatalError(const QString& errorMessage);
    void onFatalConfigError(const QString& errorMessage);
    void onBannerFound(const QByteArray& bannerImage, const QString& clickUrl);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_startButton_clicked();
    void onDetailsPressed();
    void onLogMenuRequested(const QPoint& at);

private:
    void showCriticalLater(const QString& title, const QString& text,
                           std::function<void()> afterwards = {});

    Ui_MainWindow ui;
    Configuration* configuration;
    UpdateEngine* engine;
    SupportLog* supportLog;
    bool readyToLaunch = false;
    bool abortRequested = false;
};
