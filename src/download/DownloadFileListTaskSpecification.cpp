#include "download/DownloadFileListTaskSpecification.h"

#include "app/Configuration.h"
#include "download/DownloadFileTaskSpecification.h"
#include "download/Mirrors.h"
#include "tasks/ErrorCode.h"

#include <QDir>
#include <QSet>

DownloadFileListTaskSpecification::DownloadFileListTaskSpecification(
    QList<FileDownloadSpecification>* fileList, QNetworkAccessManager* networkManager,
    Mirrors* mirrors, Configuration* configuration, QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(filesUnderWay(configuration->downloadStreams), parentProgressRange,
                                parent)
    , fileList(fileList)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{
    // Downloads that run together all meet a full disk.
    setOneErrorPerRun(true);
    // Thousands of files: each goes as soon as it is in the session.
    setReleaseFinished(true);
}

void DownloadFileListTaskSpecification::execute()
{
    makeSubtasksAndStart();
}

void DownloadFileListTaskSpecification::reset()
{
    resetForRebuild();
    // Building adds to this sum, so without zeroing it a second run over 300 bytes would report
    // 600.
    totalBytes = 0;
    forgetEndedFigures();
}

void DownloadFileListTaskSpecification::forgetEndedFigures()
{
    endedTicked = 0;
    endedDone = 0;
}

void DownloadFileListTaskSpecification::makeSubtasksAndStart()
{
    if (fileList->isEmpty()) {
        emit message(tr("No downloads needed"));
        finish();
        return;
    }
    if (!makeSubDirs())
        return;
    emit message(tr("Downloading files"));
    mirrors->setTransferLimit(qMax(1, configuration->downloadStreams));
    forgetEndedFigures();
    const double weight = 1.0 / fileList->size();
    for (const FileDownloadSpecification& file : std::as_const(*fileList))
        totalBytes += file.size;
    // Each file's task is made as it starts: only the transfers running
    // exist at once.
    addSubTasks(fileList->size(), [this, weight](qsizetype i) {
        return new DownloadFileTaskSpecification(fileList->at(i), networkManager, mirrors,
                                                 configuration, this, weight);
    });
    state = Running;
    executeSubTasks();
}

bool DownloadFileListTaskSpecification::makeSubDirs()
{
    const QDir base(configuration->tempDir);
    QSet<QString> made{QStringLiteral(".")};
    for (const FileDownloadSpecification& file : std::as_const(*fileList)) {
        const qsizetype slash = file.fileName.lastIndexOf(QLatin1Char('/'));
        const QString dir = slash < 0 ? QStringLiteral(".") : file.fileName.left(slash);
        if (made.contains(dir))
            continue;
        if (!base.mkpath(dir)) {
            const QString text =
                tr("could not make dir %1").arg(base.canonicalPath() + QLatin1Char('/') + dir);
            emit message(text);
            errorCancel(ErrorCode::download(), text);
            return false;
        }
        made.insert(dir);
    }
    return true;
}

void DownloadFileListTaskSpecification::timeTick(quint64& downloadDone, quint64& downloadTotal,
                                                 quint64& speed, bool& downloading)
{
    // The composed task's sums over every file, taken over the files running,
    // those ended since the last tick and those finished and released;
    // files not started yet report nothing. Running files are asked in plan order; a tick can end
    // one (a time-out), and that end may conclude this task. The total is the planned size of all
    // files.
    downloading = false;
    const quint64 run = currentRun();
    if (endedTicked > endedTasks.size())
        forgetEndedFigures(); // the sub-tasks were cleared
    const QList<TaskSpecification*> running = runningTasks;
    const QList<TaskSpecification*> ended = endedTasks.mid(endedTicked);
    endedTicked = endedTasks.size();
    auto tick = [&](TaskSpecification* t, bool hasEnded) {
        quint64 done = 0, total = 0, subSpeed = 0;
        bool subDownloading = false;
        t->timeTick(done, total, subSpeed, subDownloading);
        if (subDownloading)
            downloading = true;
        speed += subSpeed;
        if (total == 0)
            return;
        (hasEnded ? endedDone : downloadDone) += done;
    };
    for (TaskSpecification* t : ended)
        tick(t, true);
    for (TaskSpecification* t : running) {
        if (run != currentRun())
            break;
        tick(t, false);
    }
    downloadDone += endedDone + getReleasedDownloadDone();
    speed += takeReleasedSpeed();
    downloadTotal = totalBytes;
}
