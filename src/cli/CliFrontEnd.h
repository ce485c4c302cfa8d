#pragma once

#include "cli/CliOptions.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>

class Configuration;
class RunSummary;
class SignalWatcher;
class SupportLog;
class UpdateEngine;

// The headless front end: a listener of the update engine, as thin as the
// window. It starts the run at once, writes every message and error of the
// engine as a log line on standard output (or as JSON lines), keeps a
// progress line on standard error when that is a terminal, turns SIGINT and
// SIGTERM into a cancel that keeps the session, and ends the event loop
// with the run's exit code.
class CliFrontEnd : public QObject
{
    Q_OBJECT
public:
    enum ExitCode {
        ExitUpdated = 0,
        ExitConfigurationError = 1,
        ExitEngineError = 2,
        ExitNotUpdated = 3,
        ExitUpdateAvailable = 4
    };
    Q_ENUM(ExitCode)

    CliFrontEnd(Configuration& configuration, const CliOptions& options, QObject* parent = nullptr);
    ~CliFrontEnd() override;

    // Initialises and starts the run from the event loop.
    void start();

    // For a run that ends before a front end exists (the installation's
    // lock held by another run): the reason as a fatal error, in JSON too,
    // and the configuration error's exit code to return.
    static int reportStartFailure(const CliOptions& options, const QString& text,
                                  const QString& code);

    // For a run cancelled by a signal before it started (during the
    // version query): says so and returns the exit code of a cancel.
    int cancelBeforeStart();

    UpdateEngine* getEngine() const { return engine; }
    int getExitCode() const { return exitCode; }

private slots:
    void startRun();
    void onMessage(const QString& text);
    void onError(const QString& text, const QString& code);
    void onFatalError(const QString& text, const QString& code);
    void onFatalConfigError(const QString& text, const QString& code);
    void onProgressUpdate(qreal doneFrac);
    void onDownloadProgress(quint64 downloadDone, quint64 downloadTotal, quint64 speed,
                            bool downloading);
    void onUpdateFinished();
    void onUpdateCanceled();
    void onSignal(int signalNumber);

private:
    // `fields` go into the JSON result line beside the result and the
    // exit code.
    void finishWith(ExitCode code, const QString& result, const QJsonObject& fields = {});
    void reportFatal(const QString& text, const QString& errorCode, ExitCode code);
    void writeLogLine(const QString& text);
    // One JSON line of `type`, naming the stage of the run it belongs to.
    void writeEvent(const QString& type, QJsonObject fields) const;
    QString stageName() const;
    static QJsonObject summaryFields(const RunSummary& summary);
    // The end of a check: what an update would do.
    void reportCheck();
    static void writeJson(const QJsonObject& object);
    static void writeOut(const QByteArray& bytes);
    static void writeErr(const QByteArray& bytes);
    void drawProgressLine();
    void clearProgressLine();

    Configuration& configuration;
    const CliOptions options;
    UpdateEngine* engine;
    SignalWatcher* signalWatcher;
    SupportLog* supportLog;
    const bool progressLineWanted;
    bool progressLineShown = false;
    bool started = false;
    bool ended = false;
    bool cancelRequested = false;
    bool launching = false;
    // The texts of the error events so far.
    QSet<QString> reportedErrors;
    int exitCode = ExitNotUpdated;
    double fraction = 0.0;
    int lastPermille = -1;
    quint64 downloadDone = 0;
    quint64 downloadTotal = 0;
    quint64 speed = 0;
};
