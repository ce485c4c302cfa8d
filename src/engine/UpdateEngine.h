#pragma once

#include "engine/RunSummary.h"
#include "engine/UpdateStage.h"
#include "tasks/WorkerThreads.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class Banner;
class Configuration;
class MainTaskSpecification;
class Mirrors;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Drives one update run at a time for a front end (the window, or the
// headless program): prepares it (crypto, mirror file, session resume or
// clean-up, session record, mirror list), starts the root task, samples its
// download figures once a second, and removes the session files after a
// success. Everything it learns leaves as signals; it never touches a
// widget, so any front end can listen.
//
// Also downloads the banner image whose address the banner lookup reports.
class UpdateEngine : public QObject
{
    Q_OBJECT
public:
    enum EngineState {
        EngineIdle = 0,
        EngineInitialized = 1,
        EngineRunning = 2,
        EngineFinished = 3,
        EngineCanceled = 4
    };
    Q_ENUM(EngineState)

    static constexpr int SampleIntervalMs = 1000;
    static constexpr qint64 MaxBannerBytes = 270000;
    static constexpr quint16 DefaultProxyPort = 3128;

    UpdateEngine(Configuration& configuration, QObject* parent);

    bool initialize();
    bool startUpdate();
    // A check instead of an update (before initialize()): the product ini
    // is fetched into a private directory and verified, and the plan
    // built; nothing in the installation, its settings or the session is
    // touched, and an interrupted installation is only reported. The run
    // ends with updateFinished, its summary holding the plan's figures.
    void setCheckOnly(bool only) { checkOnly = only; }
    bool isCheckOnly() const { return checkOnly; }
    bool busy() const;
    void reset();
    void cleanup();
    // Starts the banner lookup at the banner server (the version server's
    // host, port 2009), or at the given one; does nothing while a banner
    // image is being downloaded.
    void getBanner();
    void getBanner(const QString& host, quint16 port);

    EngineState getState() const { return state; }
    // The stage the run is in, or ended in.
    UpdateStage::Stage getStage() const { return stage; }
    // After updateCanceled for a run that failed (not one the user
    // cancelled): why, as a stable code (ErrorCode) and a text.
    QString getFailureCode() const { return failureCode; }
    QString getFailureReason() const { return failureReason; }
    // After updateFinished: the new version is installed, but the run was
    // stopped among the deletions of obsolete files (by a cancel or an
    // error); the next run finishes them. The text says so.
    QString getDeletionsLeft() const { return deletionsLeft; }
    // After updateFinished: what the run did.
    const RunSummary& getSummary() const { return summary; }
    const Mirrors* getMirrors() const { return mirrors; }
    const MainTaskSpecification* getMainTask() const { return mainTask; }
    QNetworkAccessManager* getNetworkManager() const { return networkManager; }

    // Takes the installation's lock for the rest of the process
    // (InstallationLock): one update run per installation. False, with the
    // reason in `problem`, when another run holds it or it cannot be had.
    // Both front ends call it first; initialize() calls it for any other
    // caller.
    static bool lockInstallation(QString* problem);

    static void removeOldFiles(const QString& dir);
    // The same, except for the paths in `kept` (cleaned absolute paths).
    static void removeOldFiles(const QString& dir, const QSet<QString>& kept);
    // What every front end does first: removeOldFiles() in the installation
    // root and in its "imageformats" and "accessible" directories. A copy
    // that an interrupted installation would still move back when it is
    // undone stays until it has been. Nothing is removed without the
    // installation's lock.
    static void removeOldFilesOfInstallation();
    static void cleanupDirectory(const QString& dir);

signals:
    // `code` names the problem for scripts (ErrorCode).
    void fatalError(QString errorMessage, QString code);
    void error(QString errorMessage, QString code);
    void stageChanged(UpdateStage::Stage stage);
    void updateProgress(qreal doneFrac);
    void downloadProgress(quint64 downloadDone, quint64 downloadTotal, quint64 speed,
                          bool downloading);
    void message(QString message);
    void updateFinished();
    void updateCanceled();
    void bannerFound(QByteArray bannerImage, QString clickUrl);

public slots:
    void cancelUpdate();
    void onBannerFound(QString bannerUrl, QString clickUrl);

private slots:
    void onTimer();
    void onTaskFinished();
    void onTaskCanceled();
    void onBannerDownloadFinished();
    void onBannermetaDataChanged();
    void onBannerDownloadProgress(qint64 bytesReceived);

private:
    void applyProxySetting();
    void resumeOrCleanUpSession(QString& dir);
    // Undoes or completes what an interrupted run left unfinished in the
    // installation, from the journal in the recorded session directory.
    bool finishInterruptedInstallation();
    bool initializeCheck();
    // Where journals of interrupted installations may be: the session
    // directory of the record, then the installation root.
    static QStringList journalDirectories();
    bool loadMirrors();
    void releaseMainTask();
    void dropBannerReply();
    static bool removeSessionDirectory(const QString& dir, bool* parentReached);
    // What follows the session directory's removal in cleanup().
    void finishCleanup(bool hadSession);
    // After a finished update: cleanup() with the removal on a thread of
    // its own, so that the event loop goes on through tens of thousands of
    // removals; `then` runs afterwards, through the event loop.
    void cleanupInBackground(const std::function<void()>& then);
    // The session directory's content removed on a thread once the
    // installation is committed, while the deletions go on.
    void emptySessionDirectory();
    void reportFinished();
    void setStage(UpdateStage::Stage newStage);
    // A run stopped after its installation was committed.
    void finishWithDeletionsLeft();
    void takeSummary();

    EngineState state = EngineIdle;
    UpdateStage::Stage stage = UpdateStage::Prepare;
    QString failureCode;
    QString failureReason;
    QString deletionsLeft;
    RunSummary summary;
    QElapsedTimer runClock;
    bool checkOnly = false;
    std::unique_ptr<QTemporaryDir> checkDir;
    Configuration& configuration;
    Mirrors* mirrors = nullptr;
    MainTaskSpecification* mainTask = nullptr;
    QTimer* progressTimer;
    QNetworkAccessManager* networkManager;
    QString bannerClickUrl;
    QNetworkReply* bannerReply = nullptr;
    Banner* banner = nullptr;
    // Last, so that a removal under way ends before the rest goes.
    WorkerThreads cleaning;
};
