#include "engine/UpdateEngine.h"

#include "app/Configuration.h"
#include "crypto/RsaHelpers.h"
#include "download/MirrorNetwork.h"
#include "download/Mirrors.h"
#include "engine/MainTaskSpecification.h"
#include "engine/UpdateIniData.h"
#include "fileops/InstallJournal.h"
#include "fileops/InstallRecovery.h"
#include "filesystem/DirectoryCleaner.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/InstallationLock.h"
#include "filesystem/ReservedNames.h"
#include "tasks/ErrorCode.h"
#include "ui/Banner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

namespace {

const QString mirrorFileName = ReservedNames::mirrorListFile();
const QString settingsFileName = ReservedNames::settingsFile();

// Banner addresses come from a datagram anybody could have sent; only web
// addresses are fetched or handed on to be opened.
bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

UpdateEngine::UpdateEngine(Configuration& configuration, QObject* parent)
    : QObject(parent)
    , configuration(configuration)
    , progressTimer(new QTimer(this))
    , networkManager(new QNetworkAccessManager(this))
{
    connect(&configuration, &Configuration::message, this, &UpdateEngine::message);
    progressTimer->setInterval(SampleIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &UpdateEngine::onTimer);
    configuration.getProxyAndDownloadConcurrency();
    applyProxySetting();
}

void UpdateEngine::applyProxySetting()
{
    const QString setting = configuration.proxy;
    if (setting.isEmpty()) {
        networkManager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    // A text without a host (say "proxy:8080", which parses as a scheme and
    // a path) would send every request to a proxy that does not exist and
    // strike off every mirror; it is as unusable as one that does not parse.
    const QUrl url(setting);
    if (url.isValid() && !url.host().isEmpty()) {
        networkManager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, url.host(),
                                               quint16(url.port(DefaultProxyPort))));
        return;
    }
    networkManager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The front end connects to the engine after constructing it; the report
    // waits for the event loop so that it is seen.
    const QString text = tr("'%1' is an invalid proxy specification").arg(setting);
    QMetaObject::invokeMethod(
        this, [this, text] { emit fatalError(text, ErrorCode::settings()); }, Qt::QueuedConnection);
}

bool UpdateEngine::busy() const
{
    return state == EngineInitialized || state == EngineRunning;
}

bool UpdateEngine::initialize()
{
    if (busy())
        return false;
    setStage(UpdateStage::Prepare);
    failureCode.clear();
    failureReason.clear();
    deletionsLeft.clear();
    try {
        crypt_init();
    } catch (const crypt_exception& e) {
        emit fatalError(QString::fromLocal8Bit(e.what()), ErrorCode::internal());
        return false;
    }
    // One run per installation, before anything looks at it: the front
    // ends have taken the lock already, and this takes it for any other
    // caller.
    QString problem;
    if (!lockInstallation(&problem)) {
        emit fatalError(problem, ErrorCode::locked());
        return false;
    }
    if (checkOnly)
        return initializeCheck();
    // Before anything looks at the installation: an interrupted run may
    // have moved aside a file of it, mirrors.ini included.
    if (!finishInterruptedInstallation())
        return false;
    // Needed in every channel, also in the alpha channel that does not read
    // it: an installation without it is not set up for updates.
    if (!QFileInfo::exists(Configuration::getAppRootPath() + mirrorFileName)) {
        emit fatalError(tr("%1 is missing, cannot proceed.").arg(mirrorFileName),
                        ErrorCode::settings());
        return false;
    }
    std::srand(static_cast<unsigned>(QDateTime::currentSecsSinceEpoch()));

    QString dir;
    resumeOrCleanUpSession(dir);
    // A new session directory is recorded before it is made, so that an
    // interruption right after cannot leave one that no record names.
    const auto recordSession = [this](const QString& candidate) {
        UpdateIniData::modify(configuration.clientVersion, candidate, configuration.updateType);
    };
    if (!configuration.initalizeStart(dir, recordSession))
        return false;
    // From here on an interrupted run is found again at the next start. A
    // new session directory's record, made just before it, already says so.
    UpdateIniData::record(configuration.clientVersion, configuration.tempDir,
                          configuration.updateType);
    if (!loadMirrors())
        return false;
    state = EngineInitialized;
    return true;
}

bool UpdateEngine::initializeCheck()
{
    const QString root = Configuration::getAppRootPath();
    if (QFileInfo::exists(InstallJournal::pathIn(root)))
        emit message(tr("An interrupted installation is pending; the next update run finishes "
                        "it first, so the check may be off"));
    if (!QFileInfo::exists(root + mirrorFileName)) {
        emit fatalError(tr("%1 is missing, cannot proceed.").arg(mirrorFileName),
                        ErrorCode::settings());
        return false;
    }
    std::srand(static_cast<unsigned>(QDateTime::currentSecsSinceEpoch()));
    checkDir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') +
                                        ReservedNames::checkDirPrefix() + QStringLiteral("XXXXXX"));
    if (!checkDir->isValid()) {
        emit fatalError(QCoreApplication::translate("QObject", "Unable to create temp directory."),
                        ErrorCode::sessionDirectory());
        return false;
    }
    configuration.tempDir = checkDir->path();
    if (!loadMirrors())
        return false;
    state = EngineInitialized;
    return true;
}

void UpdateEngine::resumeOrCleanUpSession(QString& dir)
{
    int version = 0;
    if (!UpdateIniData::get(&version, nullptr, &dir)) {
        dir.clear();
        return;
    }
    if (version == configuration.clientVersion) {
        emit message(tr("Previous update session for v. %1 found").arg(version));
        return;
    }
    emit message(tr("Cleanup previous session (v. %1, %2) files...").arg(version).arg(dir));
    bool parentReached = false;
    const bool removed = removeSessionDirectory(dir, &parentReached);
    if (parentReached)
        emit message(removed ? tr("Ok") : tr("Failed to remove directory"));
    dir.clear();
    UpdateIniData::cleanup();
}

QStringList UpdateEngine::journalDirectories()
{
    // An earlier version of the updater kept the journal in the session
    // directory; one it left there is finished first.
    QStringList dirs;
    QString session;
    if (UpdateIniData::get(nullptr, nullptr, &session))
        dirs << session;
    dirs << Configuration::getAppRootPath();
    return dirs;
}

bool UpdateEngine::finishInterruptedInstallation()
{
    for (const QString& dir : journalDirectories()) {
        const InstallRecovery::Outcome outcome = InstallRecovery::recover(dir, this);
        if (outcome == InstallRecovery::Failed) {
            // Installing anything now would mix with what is still to be
            // undone.
            emit fatalError(tr("Could not write the installation journal '%1'; the interrupted "
                               "installation is undone at the next start")
                                .arg(InstallJournal::pathIn(dir)),
                            ErrorCode::journal());
            return false;
        }
        if (outcome == InstallRecovery::Damaged) {
            emit fatalError(
                tr("The installation journal '%1' is damaged, so it is not known what the "
                   "interrupted installation changed. Nothing was undone or installed, and the "
                   "journal was kept; reinstall Voxharbor, or send the journal to support.")
                    .arg(InstallJournal::pathIn(dir)),
                ErrorCode::journal());
            return false;
        }
    }
    return true;
}

bool UpdateEngine::lockInstallation(QString* problem)
{
    const QString root = Configuration::getAppRootPath();
    int reason = 0;
    switch (InstallationLock::acquire(root, &reason)) {
    case InstallationLock::Acquired:
        return true;
    case InstallationLock::HeldElsewhere:
        *problem = tr("Another update of this installation (%1) is running. This one ends "
                      "without changing anything.")
                       .arg(QDir::cleanPath(root));
        return false;
    case InstallationLock::Unavailable:
        break;
    }
    *problem = tr("Cannot lock the installation (%1) for the update: %2")
                   .arg(QDir::cleanPath(root) + QLatin1Char('/') + InstallationLock::FileName,
                        qt_error_string(reason));
    return false;
}

bool UpdateEngine::removeSessionDirectory(const QString& dir, bool* parentReached)
{
    // The record was checked when it was read; the directory is checked
    // again right before anything in it goes, so that a record or directory
    // changed in between never empties anything but a session of ours.
    if (!UpdateIniData::isSessionDirectory(dir)) {
        *parentReached = true;
        return false;
    }
    cleanupDirectory(dir);
    const bool removed = DirectoryCleaner::removeDirectory(dir, parentReached);
    // The directory's removal reaches the disk before the record that
    // names it goes: a power loss must not leave a session directory that
    // no record names, which nothing would ever remove.
    FilePlatform::syncDirectory(
        QFile::encodeName(QFileInfo(QDir::cleanPath(dir)).path()).constData());
    return removed;
}

bool UpdateEngine::loadMirrors()
{
    // The previous run's root task may still be waiting for its deferred
    // deletion and refer to the old list, so that goes the same way.
    if (mirrors)
        mirrors->deleteLater();
    mirrors = new Mirrors(this);
    connect(mirrors, &Mirrors::fatalError, this, &UpdateEngine::fatalError);
    connect(mirrors, &Mirrors::message, this, &UpdateEngine::message);
    MirrorNetwork::watch(mirrors);
    const QString root = Configuration::getAppRootPath();
    if (configuration.updateChannel == AlphaChannel)
        return mirrors->initAlpha(root + settingsFileName, configuration.clientVersion);
    return mirrors->initDefault(root + mirrorFileName, configuration.clientVersion);
}

bool UpdateEngine::startUpdate()
{
    if (state != EngineInitialized)
        return false;
    mainTask = new MainTaskSpecification(networkManager, mirrors, &configuration, this, 1.0);
    mainTask->setPlanOnly(checkOnly);
    connect(mainTask, &TaskSpecification::finished, this, &UpdateEngine::onTaskFinished);
    connect(mainTask, &TaskSpecification::canceled, this, &UpdateEngine::onTaskCanceled);
    connect(mainTask, &TaskSpecification::error, this, &UpdateEngine::error);
    connect(mainTask, &TaskSpecification::updateProgress, this, &UpdateEngine::updateProgress);
    connect(mainTask, &TaskSpecification::message, this, &UpdateEngine::message);
    connect(mainTask, &MainTaskSpecification::stageStarted, this, &UpdateEngine::setStage);
    connect(mainTask, &MainTaskSpecification::installationCommitted, this,
            &UpdateEngine::emptySessionDirectory);
    state = EngineRunning;
    summary = RunSummary();
    runClock.start();
    progressTimer->start();
    mainTask->execute();
    return true;
}

void UpdateEngine::cancelUpdate()
{
    if (state == EngineRunning && mainTask)
        mainTask->userCanceled();
}

void UpdateEngine::onTimer()
{
    if (state != EngineRunning || !mainTask)
        return;
    quint64 downloadDone = 0, downloadTotal = 0, speed = 0;
    bool downloading = false;
    mainTask->timeTick(downloadDone, downloadTotal, speed, downloading);
    // The tick is also the downloads' clock: a time-out may have ended the
    // run inside it, and its closing figures are already out.
    if (state == EngineRunning)
        emit downloadProgress(downloadDone, downloadTotal, speed, downloading);
}

void UpdateEngine::setStage(UpdateStage::Stage newStage)
{
    if (stage == newStage)
        return;
    stage = newStage;
    emit stageChanged(stage);
}

void UpdateEngine::takeSummary()
{
    const MainTaskSpecification::PlanFigures& plan = mainTask->getPlanFigures();
    summary.upToDate = mainTask->isUpToDate();
    summary.filesDownloaded = plan.downloads;
    summary.bytesDownloaded = plan.downloadBytes;
    summary.filesInstalled = plan.installs;
    summary.filesDeleted = plan.deletions;
    summary.milliseconds = runClock.elapsed();
    summary.mirrorsUsed = mirrors ? mirrors->getUsedMirrors() : QStringList();
    summary.mirrorsRemoved = mirrors ? mirrors->getRemovedMirrors() : QStringList();
}

void UpdateEngine::onTaskFinished()
{
    progressTimer->stop();
    takeSummary();
    if (checkOnly) {
        state = EngineFinished;
        releaseMainTask();
        checkDir.reset();
        emit downloadProgress(0, 0, 0, false);
        emit updateFinished();
        return;
    }
    setStage(UpdateStage::Cleanup);
    cleanupInBackground([this] { reportFinished(); });
}

void UpdateEngine::reportFinished()
{
    state = EngineFinished;
    summary.milliseconds = runClock.elapsed();
    emit message(summary.text());
    emit message(summary.upToDate ? tr("The installation is already up to date")
                                  : tr("Update successfully finished"));
    releaseMainTask();
    // The closing figures: what the run fetched.
    emit downloadProgress(summary.bytesDownloaded, summary.bytesDownloaded, 0, false);
    emit updateFinished();
}

void UpdateEngine::onTaskCanceled()
{
    progressTimer->stop();
    if (mainTask && mainTask->isInstalled()) {
        finishWithDeletionsLeft();
        return;
    }
    state = EngineCanceled;
    if (mainTask && mainTask->getState() == TaskSpecification::UserCanceled) {
        emit message(tr("User aborted update"));
    } else if (mainTask) {
        failureCode = mainTask->failureCode();
        failureReason = mainTask->failureReason();
        if (failureCode.isEmpty()) {
            failureCode = ErrorCode::failed();
            failureReason = tr("The update stopped in its %1 stage without saying why")
                                .arg(UpdateStage::name(stage));
        }
    }
    releaseMainTask();
    emit downloadProgress(0, 0, 0, false);
    emit updateCanceled();
}

void UpdateEngine::finishWithDeletionsLeft()
{
    // The new version is in place and committed: a stop among the
    // deletions undoes nothing, and the committed journal makes the next
    // run finish them. The session directory (emptied of its files since
    // the commit) and its record stay until then.
    const qsizetype planned = mainTask->getFileSpecifications().deleteList.size();
    deletionsLeft = tr("The new version is installed, but the removal of obsolete files was "
                       "stopped (%1 were planned); the next update run finishes it")
                        .arg(planned);
    takeSummary();
    state = EngineFinished;
    emit message(deletionsLeft);
    emit message(summary.text());
    emit message(tr("Update successfully finished"));
    releaseMainTask();
    emit downloadProgress(summary.bytesDownloaded, summary.bytesDownloaded, 0, false);
    emit updateFinished();
}

void UpdateEngine::releaseMainTask()
{
    if (!mainTask)
        return;
    disconnect(mainTask, nullptr, this, nullptr);
    mainTask->deleteLater();
    mainTask = nullptr;
}

void UpdateEngine::reset()
{
    progressTimer->stop();
    state = EngineIdle;
    releaseMainTask();
}

void UpdateEngine::cleanup()
{
    emit message(tr("Remove temporary files..."));
    QString dir;
    const bool hadSession = UpdateIniData::get(nullptr, nullptr, &dir);
    if (hadSession) {
        bool parentReached = false;
        removeSessionDirectory(dir, &parentReached);
    }
    finishCleanup(hadSession);
}

void UpdateEngine::finishCleanup(bool hadSession)
{
    if (hadSession)
        UpdateIniData::cleanup();
    QFile::remove(Configuration::getTempArgsFileName());
    emit message(tr("Temporary files removed."));
}

void UpdateEngine::cleanupInBackground(const std::function<void()>& then)
{
    emit message(tr("Remove temporary files..."));
    QString dir;
    if (!UpdateIniData::get(nullptr, nullptr, &dir)) {
        finishCleanup(false);
        then();
        return;
    }
    cleaning.startThen(
        this,
        [dir] {
            bool parentReached = false;
            removeSessionDirectory(dir, &parentReached);
        },
        [this, then] {
            finishCleanup(true);
            then();
        });
}

void UpdateEngine::emptySessionDirectory()
{
    // Once the installation is committed, the session's files are emptied
    // on a thread while the obsolete files are deleted, so that a slow disk
    // is waited for once. The directory and the record that names it stay
    // until the run's end (cleanupInBackground(), which the thread's order
    // puts after this): a stop in between leaves a session that the next
    // run resumes, finding the installation current.
    QString dir;
    if (!UpdateIniData::get(nullptr, nullptr, &dir))
        return;
    cleaning.startThen(
        this,
        [dir] {
            if (UpdateIniData::isSessionDirectory(dir))
                DirectoryCleaner::emptyDirectory(dir);
        },
        [] {});
}

void UpdateEngine::removeOldFiles(const QString& dir)
{
    removeOldFiles(dir, {});
}

void UpdateEngine::removeOldFiles(const QString& dir, const QSet<QString>& kept)
{
    const QDir directory(dir);
    for (const QString& name : Configuration::getSpecialFileNames()) {
        const QString path = directory.filePath(Configuration::getSpecialFileRenamePrefix() + name);
        if (!kept.contains(QDir::cleanPath(path)))
            QFile::remove(path);
    }
}

void UpdateEngine::removeOldFilesOfInstallation()
{
    // The installation belongs to the run that holds its lock.
    QString problem;
    if (!lockInstallation(&problem))
        return;
    QSet<QString> kept;
    for (const QString& dir : journalDirectories())
        kept += InstallRecovery::pathsToRestore(dir);
    const QString root = Configuration::getAppRootPath();
    removeOldFiles(root, kept);
    removeOldFiles(root + QStringLiteral("imageformats"), kept);
    removeOldFiles(root + QStringLiteral("accessible"), kept);
}

void UpdateEngine::cleanupDirectory(const QString& dir)
{
    DirectoryCleaner::emptyDirectory(dir);
}

// ---- Banner image ----

void UpdateEngine::getBanner()
{
    getBanner(Configuration::defaultVersionServerHost(), Banner::DefaultPort);
}

void UpdateEngine::getBanner(const QString& host, quint16 port)
{
    if (bannerReply)
        return;
    // A new lookup replaces an earlier one, which would otherwise stay
    // around with its socket for as long as the engine lives.
    if (banner)
        banner->deleteLater();
    banner = new Banner(this, host, port);
    connect(banner, &Banner::bannerFound, this, &UpdateEngine::onBannerFound);
    banner->run();
}

void UpdateEngine::onBannerFound(QString bannerUrl, QString clickUrl)
{
    // One download at a time; a late second answer of the lookup waits for
    // nothing and is dropped.
    if (bannerReply)
        return;
    const QUrl url(bannerUrl);
    if (!isWebUrl(url))
        return;
    bannerClickUrl = isWebUrl(QUrl(clickUrl)) ? clickUrl : QString();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    bannerReply = networkManager->get(request);
    connect(bannerReply, &QNetworkReply::finished, this, &UpdateEngine::onBannerDownloadFinished);
    connect(bannerReply, &QNetworkReply::metaDataChanged, this,
            &UpdateEngine::onBannermetaDataChanged);
    connect(bannerReply, &QNetworkReply::downloadProgress, this,
            &UpdateEngine::onBannerDownloadProgress);
}

void UpdateEngine::onBannermetaDataChanged()
{
    if (!bannerReply)
        return;
    const QVariant length = bannerReply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > MaxBannerBytes)
        dropBannerReply();
}

void UpdateEngine::onBannerDownloadProgress(qint64 bytesReceived)
{
    // A reply without a length (or one that lies about it) would otherwise
    // be held in memory however much it sends.
    if (bannerReply && bytesReceived > MaxBannerBytes)
        dropBannerReply();
}

void UpdateEngine::dropBannerReply()
{
    QNetworkReply* reply = bannerReply;
    bannerReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void UpdateEngine::onBannerDownloadFinished()
{
    QNetworkReply* reply = bannerReply;
    if (!reply)
        return;
    bannerReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    if (bytes.size() > MaxBannerBytes)
        return;
    emit bannerFound(bytes, bannerClickUrl);
}
