#include "download/IniDownloadTaskSpecification.h"

#include "filesystem/ReservedNames.h"

#include "app/Configuration.h"
#include "crypto/CheckSignatureTaskSpecification.h"
#include "download/DownloadTaskSpecification.h"
#include "tasks/ErrorCode.h"

#include <QFile>

namespace {
constexpr double DownloadWeight = 0.3333;
}

IniDownloadTaskSpecification::IniDownloadTaskSpecification(QNetworkAccessManager* networkManager,
                                                           Mirrors* mirrors,
                                                           Configuration* configuration,
                                                           QObject* parent,
                                                           double parentProgressRange)
    : ComposedTaskSpecification(1, parentProgressRange, parent)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , configuration(configuration)
{}

QString IniDownloadTaskSpecification::remoteIniName() const
{
    return ReservedNames::productIni(configuration->updateType);
}

QString IniDownloadTaskSpecification::localIniPath() const
{
    return configuration->tempDir + QLatin1Char('/') + remoteIniName();
}

void IniDownloadTaskSpecification::execute()
{
    emit message(tr("Download / check product ini"));
    makeSubtasksAndStart();
}

void IniDownloadTaskSpecification::reset()
{
    resetForRebuild();
    failedChecks = 0;
}

void IniDownloadTaskSpecification::makeSubtasksAndStart()
{
    const QString remoteIni = remoteIniName();
    const QString remoteSig = ReservedNames::signatureOf(remoteIni);
    const QString localIni = localIniPath();
    const QString localSig = ReservedNames::signatureOf(localIni);
    double checkWeight = 1.0;

    // A resumed session reuses what it fetched before, until a check fails.
    if (failedChecks > 0 || !QFile::exists(localIni)) {
        addDownload(remoteIni, localIni, MaxIniSize);
        checkWeight -= DownloadWeight;
    }
    if (failedChecks > 0 || !QFile::exists(localSig)) {
        addDownload(remoteSig, localSig, MaxSignatureSize);
        checkWeight -= DownloadWeight;
    }
    auto* check =
        new CheckSignatureTaskSpecification(localIni, QString(), false, this, checkWeight);
    connect(check, &CheckSignatureTaskSpecification::checkDone, this,
            &IniDownloadTaskSpecification::onSigCheckDone);
    addSubTask(check);

    state = Running;
    executeSubTasks();
}

// Neither size is known before the answer, but a mirror that sends more than
// any real file of its kind is cut off.
void IniDownloadTaskSpecification::addDownload(const QString& remote, const QString& local,
                                               qint64 sizeLimit)
{
    auto* download = new DownloadTaskSpecification(networkManager, mirrors, remote, local, -1, this,
                                                   DownloadWeight);
    download->setSizeLimit(sizeLimit);
    addSubTask(download);
}

void IniDownloadTaskSpecification::onSigCheckDone(bool pass, CheckSignatureTaskSpecification*)
{
    if (pass)
        return;
    ++failedChecks;
    // The check is about to end; from here on its end must not reach this
    // task, which concludes on its own.
    if (failedChecks > MaxFailedChecks) {
        const QString text = tr("Could not verify the product ini file. Aborting");
        emit message(text);
        clearSubTasks();
        errorCancel(ErrorCode::badSignature(), text);
        return;
    }
    if (cancelRequested) {
        // A retry would start new downloads the user has already refused.
        clearSubTasks();
        userCancel();
        return;
    }
    emit message(tr("Could not verify the product ini file. Retrying"));
    resetForRebuild();
    makeSubtasksAndStart();
}
