#include "download/DownloadFileTaskSpecification.h"

#include "app/Configuration.h"
#include "crypto/CheckSignatureTaskSpecification.h"
#include "download/DownloadTaskSpecification.h"
#include "download/Mirrors.h"

#include <limits>

DownloadFileTaskSpecification::DownloadFileTaskSpecification(
    const FileDownloadSpecification& file, QNetworkAccessManager* networkManager, Mirrors* mirrors,
    Configuration* configuration, QObject* parent, double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , section(file.section)
    , fileName(file.fileName)
    , md5(file.md5)
    , size(file.size)
    , sizeKnown(file.sizeKnown)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{}

QString DownloadFileTaskSpecification::remotePathOf(const QString& section, const QString& fileName)
{
    return section + QLatin1Char('/') + fileName;
}

QString DownloadFileTaskSpecification::localPath() const
{
    return configuration->tempDir + QLatin1Char('/') + fileName;
}

void DownloadFileTaskSpecification::execute()
{
    makeSubtasksAndStart();
}

void DownloadFileTaskSpecification::reset()
{
    resetForRebuild();
    downloadTask = nullptr;
}

void DownloadFileTaskSpecification::makeSubtasksAndStart()
{
    // The planned size is also the most a mirror may send for the file. A
    // size beyond qint64 is clamped, not wrapped into "unknown"; a size the
    // product ini did not really give is unknown.
    const qint64 planned =
        sizeKnown ? qint64(qMin<quint64>(size, std::numeric_limits<qint64>::max())) : -1;
    downloadTask = new DownloadTaskSpecification(networkManager, mirrors, remotePath(), localPath(),
                                                 planned, this, 0.8);
    addSubTask(downloadTask);
    auto* check = new CheckSignatureTaskSpecification(localPath(), md5, false, this, 0.2);
    connect(check, &CheckSignatureTaskSpecification::checkDone, this,
            &DownloadFileTaskSpecification::onSigCheckDone);
    addSubTask(check);
    state = Running;
    executeSubTasks();
}

void DownloadFileTaskSpecification::onSigCheckDone(bool pass, CheckSignatureTaskSpecification*)
{
    if (pass)
        return;
    emit message(tr("md5 sum for %1 failed, invalidating mirror and retrying").arg(fileName));
    downloadTask->rejectBody();
    if (cancelRequested) {
        // A retry would start a new download the user has already refused.
        clearSubTasks();
        userCancel();
        return;
    }
    reset();
    makeSubtasksAndStart();
}
