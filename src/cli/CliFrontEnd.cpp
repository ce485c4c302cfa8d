#include "cli/CliFrontEnd.h"

#include "app/Configuration.h"
#include "app/ProcessTools.h"
#include "app/SignalWatcher.h"
#include "cli/ProgressLine.h"
#include "engine/UpdateEngine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <unistd.h>

CliFrontEnd::CliFrontEnd(Configuration& configuration, const CliOptions& options, QObject* parent)
    : QObject(parent)
    , configuration(configuration)
    , options(options)
    , engine(new UpdateEngine(configuration, this))
    , signalWatcher(new SignalWatcher(this))
    , progressLineWanted(!options.quiet && ::isatty(STDERR_FILENO))
{
    connect(engine, &UpdateEngine::error, this, &CliFrontEnd::onError);
    connect(engine, &UpdateEngine::fatalError, this, &CliFrontEnd::onFatalError);
    connect(engine, &UpdateEngine::updateProgress, this, &CliFrontEnd::onProgressUpdate);
    connect(engine, &UpdateEngine::downloadProgress, this, &CliFrontEnd::onDownloadProgress);
    connect(engine, &UpdateEngine::message, this, &CliFrontEnd::onMessage);
    connect(engine, &UpdateEngine::updateFinished, this, &CliFrontEnd::onUpdateFinished);
    connect(engine, &UpdateEngine::updateCanceled, this, &CliFrontEnd::onUpdateCanceled);
    connect(&configuration, &Configuration::fatalError, this, &CliFrontEnd::onFatalConfigError);
    connect(signalWatcher, &SignalWatcher::received, this, &CliFrontEnd::onSignal);
}

CliFrontEnd::~CliFrontEnd()
{
    clearProgressLine();
}

void CliFrontEnd::start()
{
    QTimer::singleShot(0, this, &CliFrontEnd::startRun);
}

void CliFrontEnd::startRun()
{
    if (ended || started)
        return;
    started = true;
    if (cancelRequested) {
        finishWith(ExitNotUpdated, QStringLiteral("cancelled"));
        return;
    }
    if (!engine->initialize()) {
        // Every failure of initialize() has been reported as fatal already.
        if (!ended)
            finishWith(ExitEngineError, QStringLiteral("error"));
        return;
    }
    engine->startUpdate();
}

int CliFrontEnd::cancelBeforeStart()
{
    cancelRequested = true;
    onMessage(tr("Update cancelled"));
    finishWith(ExitNotUpdated, QStringLiteral("cancelled"));
    return exitCode;
}

void CliFrontEnd::onMessage(const QString& text)
{
    if (options.json)
        writeJson(
            {{QStringLiteral("type"), QStringLiteral("message")}, {QStringLiteral("text"), text}});
    else if (!options.quiet)
        writeLogLine(text);
}

void CliFrontEnd::onError(const QString& text)
{
    const QString line =
        QCoreApplication::translate("QObject", "Error") + QStringLiteral(": ") + text;
    if (options.json)
        writeJson(
            {{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("text"), text}});
    else if (options.quiet)
        writeErr((line + QLatin1Char('\n')).toLocal8Bit());
    else
        writeLogLine(line);
}

void CliFrontEnd::onFatalError(const QString& text)
{
    reportFatal(text, ExitEngineError);
}

void CliFrontEnd::onFatalConfigError(const QString& text)
{
    reportFatal(text, ExitConfigurationError);
}

void CliFrontEnd::reportFatal(const QString& text, ExitCode code)
{
    if (ended)
        return;
    if (options.json)
        writeJson(
            {{QStringLiteral("type"), QStringLiteral("fatal")}, {QStringLiteral("text"), text}});
    clearProgressLine();
    writeErr((QCoreApplication::translate("QObject", "Error") + QStringLiteral(": ") + text +
              QLatin1Char('\n'))
                 .toLocal8Bit());
    finishWith(code, QStringLiteral("error"));
}

int CliFrontEnd::reportStartFailure(const CliOptions& options, const QString& text)
{
    if (options.json) {
        writeJson(
            {{QStringLiteral("type"), QStringLiteral("fatal")}, {QStringLiteral("text"), text}});
        writeJson({{QStringLiteral("type"), QStringLiteral("result")},
                   {QStringLiteral("result"), QStringLiteral("error")},
                   {QStringLiteral("exitCode"), int(ExitConfigurationError)}});
    }
    writeErr((QCoreApplication::translate("QObject", "Error") + QStringLiteral(": ") + text +
              QLatin1Char('\n'))
                 .toLocal8Bit());
    return ExitConfigurationError;
}

void CliFrontEnd::onProgressUpdate(qreal doneFrac)
{
    fraction = doneFrac;
    // Progress moves with every piece of every download; a line per step of
    // the window's 1000-step bar is plenty for a script.
    const int permille = static_cast<int>(std::floor(1000.0 * doneFrac));
    if (options.json && permille != lastPermille)
        writeJson({{QStringLiteral("type"), QStringLiteral("progress")},
                   {QStringLiteral("fraction"), permille / 1000.0}});
    lastPermille = permille;
}

void CliFrontEnd::onDownloadProgress(quint64 done, quint64 total, quint64 bytesPerSecond,
                                     bool downloading)
{
    downloadDone = done;
    downloadTotal = total;
    speed = bytesPerSecond;
    if (options.json)
        writeJson({{QStringLiteral("type"), QStringLiteral("download")},
                   {QStringLiteral("done"), double(done)},
                   {QStringLiteral("total"), double(total)},
                   {QStringLiteral("speed"), double(bytesPerSecond)},
                   {QStringLiteral("downloading"), downloading}});
    if (engine->getState() == UpdateEngine::EngineRunning)
        drawProgressLine();
}

void CliFrontEnd::onUpdateFinished()
{
    clearProgressLine();
    QString why;
    // The update itself is done: a client that does not start is an
    // error to report, not a failed update.
    if (options.launch && !ProcessTools::startKvrClient(&why))
        onError(tr("Could not start the client: %1").arg(why));
    finishWith(ExitUpdated, QStringLiteral("updated"));
}

void CliFrontEnd::onUpdateCanceled()
{
    clearProgressLine();
    // The engine ends a failed run the way it ends a cancelled one; only
    // this front end knows whether anybody asked it to stop.
    onMessage(cancelRequested ? tr("Update cancelled") : tr("Update failed"));
    finishWith(ExitNotUpdated,
               cancelRequested ? QStringLiteral("cancelled") : QStringLiteral("failed"));
}

void CliFrontEnd::onSignal(int)
{
    // A second signal while the cancel is under way changes nothing: the
    // rollback and the running workers must be allowed to end.
    if (ended || cancelRequested)
        return;
    cancelRequested = true;
    if (engine->getState() == UpdateEngine::EngineRunning) {
        onMessage(tr("Cancelling update; the downloads are kept for the next run"));
        engine->cancelUpdate();
    } else if (started) {
        finishWith(ExitNotUpdated, QStringLiteral("cancelled"));
    }
}

void CliFrontEnd::finishWith(ExitCode code, const QString& result)
{
    if (ended)
        return;
    ended = true;
    exitCode = code;
    if (options.json)
        writeJson({{QStringLiteral("type"), QStringLiteral("result")},
                   {QStringLiteral("result"), result},
                   {QStringLiteral("exitCode"), int(code)},
                   {QStringLiteral("version"), configuration.clientVersion}});
    QCoreApplication::exit(code);
}

void CliFrontEnd::writeLogLine(const QString& text)
{
    clearProgressLine();
    writeOut((text + QLatin1Char('\n')).toLocal8Bit());
}

void CliFrontEnd::writeJson(const QJsonObject& object)
{
    writeOut(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void CliFrontEnd::writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void CliFrontEnd::writeErr(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void CliFrontEnd::drawProgressLine()
{
    if (!progressLineWanted)
        return;
    writeErr("\r\033[K" +
             ProgressLine::format(fraction, downloadDone, downloadTotal, speed).toLocal8Bit());
    progressLineShown = true;
}

void CliFrontEnd::clearProgressLine()
{
    if (!progressLineShown)
        return;
    writeErr("\r\033[K");
    progressLineShown = false;
}
