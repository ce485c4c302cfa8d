#include "cli/CliFrontEnd.h"

#include "app/Configuration.h"
#include "app/ProcessTools.h"
#include "app/SignalWatcher.h"
#include "cli/ProgressLine.h"
#include "engine/SupportLog.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateStage.h"
#include "tasks/ErrorCode.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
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
    , supportLog(new SupportLog(QStringLiteral("update-cli"), QCoreApplication::arguments(), this))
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
    // The timer fires only once the event loop runs. QCoreApplication::exit() has no effect before
    // that, so a run that fails at once could not end the program if it were started directly.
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
    engine->setCheckOnly(options.check);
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
    supportLog->append(text);
    if (options.json)
        writeEvent(QStringLiteral("message"), {{QStringLiteral("text"), text}});
    else if (!options.quiet)
        writeLogLine(text);
}

void CliFrontEnd::onError(const QString& text, const QString& code)
{
    const QString line =
        QCoreApplication::translate("QObject", "Error") + QStringLiteral(": ") + text;
    reportedErrors.insert(text);
    supportLog->appendError(code, text);
    if (options.json)
        writeEvent(QStringLiteral("error"),
                   {{QStringLiteral("code"), code}, {QStringLiteral("text"), text}});
    else if (options.quiet)
        writeErr((line + QLatin1Char('\n')).toLocal8Bit());
    else
        writeLogLine(line);
}

void CliFrontEnd::onFatalError(const QString& text, const QString& code)
{
    reportFatal(text, code, ExitEngineError);
}

void CliFrontEnd::onFatalConfigError(const QString& text, const QString& code)
{
    reportFatal(text, code, ExitConfigurationError);
}

void CliFrontEnd::reportFatal(const QString& text, const QString& errorCode, ExitCode code)
{
    if (ended)
        return;
    supportLog->appendFatal(errorCode, text);
    if (options.json)
        writeEvent(QStringLiteral("fatal"),
                   {{QStringLiteral("code"), errorCode}, {QStringLiteral("text"), text}});
    clearProgressLine();
    writeErr((QCoreApplication::translate("QObject", "Error") + QStringLiteral(": ") + text +
              QLatin1Char('\n'))
                 .toLocal8Bit());
    finishWith(code, QStringLiteral("error"),
               {{QStringLiteral("code"), errorCode}, {QStringLiteral("reason"), text}});
}

int CliFrontEnd::reportStartFailure(const CliOptions& options, const QString& text,
                                    const QString& code)
{
    if (options.json) {
        const QString stage = UpdateStage::name(UpdateStage::Configure);
        writeJson({{QStringLiteral("type"), QStringLiteral("fatal")},
                   {QStringLiteral("stage"), stage},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("text"), text}});
        writeJson({{QStringLiteral("type"), QStringLiteral("result")},
                   {QStringLiteral("stage"), stage},
                   {QStringLiteral("result"), QStringLiteral("error")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("reason"), text},
                   {QStringLiteral("exitCode"), int(ExitConfigurationError)}});
    }
    SupportLog log(QStringLiteral("update-cli"), QCoreApplication::arguments());
    log.outcome(QStringLiteral("error"), ExitConfigurationError, 0, text);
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
        writeEvent(QStringLiteral("progress"), {{QStringLiteral("fraction"), permille / 1000.0}});
    lastPermille = permille;
}

void CliFrontEnd::onDownloadProgress(quint64 done, quint64 total, quint64 bytesPerSecond,
                                     bool downloading)
{
    downloadDone = done;
    downloadTotal = total;
    speed = bytesPerSecond;
    if (options.json)
        writeEvent(QStringLiteral("download"), {{QStringLiteral("done"), double(done)},
                                                {QStringLiteral("total"), double(total)},
                                                {QStringLiteral("speed"), double(bytesPerSecond)},
                                                {QStringLiteral("downloading"), downloading}});
    if (engine->getState() == UpdateEngine::EngineRunning)
        drawProgressLine();
}

void CliFrontEnd::onUpdateFinished()
{
    clearProgressLine();
    if (engine->isCheckOnly()) {
        reportCheck();
        return;
    }
    QJsonObject fields;
    const QString left = engine->getDeletionsLeft();
    if (!left.isEmpty()) {
        // Installed all the same: a warning, not a failure.
        if (options.json)
            writeEvent(QStringLiteral("warning"),
                       {{QStringLiteral("code"), QStringLiteral("deletions-left")},
                        {QStringLiteral("text"), left}});
        else if (options.quiet)
            writeErr((tr("Warning: %1").arg(left) + QLatin1Char('\n')).toLocal8Bit());
        fields.insert(QStringLiteral("warning"), left);
        supportLog->append(QStringLiteral("warning: ") + left);
    }
    const RunSummary& summary = engine->getSummary();
    if (options.json)
        writeEvent(QStringLiteral("summary"), summaryFields(summary));
    QString why;
    // The update itself is done: a client that does not start is an
    // error to report, not a failed update.
    launching = true;
    if (options.launch && !ProcessTools::startKvrClient(&why))
        onError(tr("Could not start the client: %1").arg(why), ErrorCode::launch());
    finishWith(ExitUpdated,
               summary.upToDate ? QStringLiteral("up-to-date") : QStringLiteral("updated"), fields);
}

void CliFrontEnd::onUpdateCanceled()
{
    clearProgressLine();
    // The engine ends a failed run the way it ends a cancelled one; only
    // this front end knows whether anybody asked it to stop.
    if (cancelRequested) {
        onMessage(tr("Update cancelled"));
        if (options.quiet)
            writeErr((tr("Update cancelled") + QLatin1Char('\n')).toLocal8Bit());
        finishWith(ExitNotUpdated, QStringLiteral("cancelled"));
        return;
    }
    // Why it failed reaches standard error in every mode.
    const QString code = engine->getFailureCode();
    const QString reason = engine->getFailureReason();
    // An error event already said it (a full disk, say): once is enough.
    if (options.json && !reportedErrors.contains(reason))
        writeEvent(QStringLiteral("error"),
                   {{QStringLiteral("code"), code}, {QStringLiteral("text"), reason}});
    onMessage(tr("Update failed"));
    writeErr((QCoreApplication::translate("QObject", "Error") + QStringLiteral(": ") +
              tr("Update failed: %1").arg(reason) + QLatin1Char('\n'))
                 .toLocal8Bit());
    finishWith(ExitNotUpdated, QStringLiteral("failed"),
               {{QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}});
}

void CliFrontEnd::onSignal(int)
{
    // A second signal while the cancel is under way changes nothing: the
    // rollback and the running workers must be allowed to end.
    if (ended || cancelRequested)
        return;
    // Set before cancelUpdate(), because onUpdateCanceled() reads it to tell a cancel from a
    // failure, even if the engine reports back during that call.
    cancelRequested = true;
    // A running engine is only asked to stop, and the run ends in onUpdateCanceled(). A run that
    // has started but has no running engine is ended here.
    if (engine->getState() == UpdateEngine::EngineRunning) {
        onMessage(tr("Cancelling update; the downloads are kept for the next run"));
        engine->cancelUpdate();
    } else if (started) {
        finishWith(ExitNotUpdated, QStringLiteral("cancelled"));
    }
}

void CliFrontEnd::finishWith(ExitCode code, const QString& result, const QJsonObject& fields)
{
    if (ended)
        return;
    ended = true;
    exitCode = code;
    supportLog->outcome(result, code, configuration.clientVersion,
                        fields.value(QStringLiteral("reason")).toString());
    if (options.json) {
        QJsonObject line = fields;
        line.insert(QStringLiteral("result"), result);
        line.insert(QStringLiteral("exitCode"), int(code));
        line.insert(QStringLiteral("version"), configuration.clientVersion);
        writeEvent(QStringLiteral("result"), line);
    }
    QCoreApplication::exit(code);
}

void CliFrontEnd::reportCheck()
{
    const RunSummary& plan = engine->getSummary();
    const QString size =
        QLocale().formattedDataSize(qint64(plan.bytesDownloaded), 1, QLocale::DataSizeSIFormat);
    const QString text =
        plan.upToDate
            ? tr("The installation is up to date (version %1)").arg(configuration.clientVersion)
            : tr("An update to version %1 is available: %2 files to download (%3), %4 to "
                 "install, %5 obsolete files to delete")
                  .arg(configuration.clientVersion)
                  .arg(plan.filesDownloaded)
                  .arg(size)
                  .arg(plan.filesInstalled)
                  .arg(plan.filesDeleted);
    if (options.json)
        writeEvent(QStringLiteral("check"),
                   {{QStringLiteral("upToDate"), plan.upToDate},
                    {QStringLiteral("filesToDownload"), double(plan.filesDownloaded)},
                    {QStringLiteral("bytesToDownload"), double(plan.bytesDownloaded)},
                    {QStringLiteral("filesToInstall"), double(plan.filesInstalled)},
                    {QStringLiteral("filesToDelete"), double(plan.filesDeleted)},
                    {QStringLiteral("text"), text}});
    else if (!options.quiet)
        writeLogLine(text);
    supportLog->append(text);
    if (plan.upToDate)
        finishWith(ExitUpdated, QStringLiteral("up-to-date"));
    else
        finishWith(ExitUpdateAvailable, QStringLiteral("update-available"));
}

QJsonObject CliFrontEnd::summaryFields(const RunSummary& summary)
{
    return {{QStringLiteral("upToDate"), summary.upToDate},
            {QStringLiteral("filesDownloaded"), double(summary.filesDownloaded)},
            {QStringLiteral("bytesDownloaded"), double(summary.bytesDownloaded)},
            {QStringLiteral("filesInstalled"), double(summary.filesInstalled)},
            {QStringLiteral("filesDeleted"), double(summary.filesDeleted)},
            {QStringLiteral("seconds"), double(summary.milliseconds) / 1000.0},
            {QStringLiteral("mirrorsUsed"), QJsonArray::fromStringList(summary.mirrorsUsed)},
            {QStringLiteral("mirrorsRemoved"), QJsonArray::fromStringList(summary.mirrorsRemoved)},
            {QStringLiteral("text"), summary.text()}};
}

QString CliFrontEnd::stageName() const
{
    if (!started)
        return UpdateStage::name(UpdateStage::Configure);
    if (launching)
        return UpdateStage::name(UpdateStage::Launch);
    return UpdateStage::name(engine->getStage());
}

void CliFrontEnd::writeEvent(const QString& type, QJsonObject fields) const
{
    fields.insert(QStringLiteral("type"), type);
    fields.insert(QStringLiteral("stage"), stageName());
    writeJson(fields);
}

void CliFrontEnd::writeLogLine(const QString& text)
{
    // The progress line ends without a line break, so on a shared terminal the text would be
    // appended to it. The next drawProgressLine() brings it back.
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
    // Standard output is fully buffered when it is a pipe or a file; without the flush a reading
    // script would get the lines late and in blocks.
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
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter text leaves no rest of a longer one.
    writeErr("\r\033[K" +
             ProgressLine::format(fraction, downloadDone, downloadTotal, speed).toLocal8Bit());
    progressLineShown = true;
}

void CliFrontEnd::clearProgressLine()
{
    // Without a drawn line nothing is written, which keeps escape sequences out of a redirected
    // standard error.
    if (!progressLineShown)
        return;
    writeErr("\r\033[K");
    progressLineShown = false;
}
