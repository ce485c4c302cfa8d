#include "download/IniDownloadTaskSpecification.h"

#include "filesystem/ReservedNames.h"

#include "app/Configuration.h"
#include "crypto/CheckSignatureTaskSpecification.h"
#include "download/DownloadTaskSpecification.h"
#include "download/Mirrors.h"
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
    replaced = false;
    sessionSignature.clear();
}

void IniDownloadTaskSpecification::makeSubtasksAndStart()
{
    const QString remoteIni = remoteIniName();
    const QString remoteSig = ReservedNames::signatureOf(remoteIni);
    const QString localIni = localIniPath();
    const QString localSig = ReservedNames::signatureOf(localIni);
    double checkWeight = 1.0;

    // A resumed session reuses the product ini it fetched before, until a
    // check fails; the small signature is fetched again all the same, so
    // that a version the vendor has replaced since is noticed (its ini
    // then fails against the new signature) instead of failing every run.
    iniMirror.clear();
    signatureMirror.clear();
    const bool afresh = failedChecks > 0 || replaced;
    DownloadTaskSpecification* ini = nullptr;
    if (afresh || !QFile::exists(localIni)) {
        ini = addDownload(remoteIni, localIni, MaxIniSize);
        checkWeight -= DownloadWeight;
        sessionSignature.clear();
    } else {
        sessionSignature = readSignature(localSig);
    }
    DownloadTaskSpecification* signature = addDownload(remoteSig, localSig, MaxSignatureSize);
    checkWeight -= DownloadWeight;
    // The signature comes from the mirror that sent the ini, when it can:
    // a pair that does not verify is then one mirror's fault alone.
    if (ini)
        connect(ini, &TaskSpecification::finished, this, [this, ini, signature] {
            iniMirror = ini->getMirror().name;
            if (signature)
                signature->setPreferredMirror(iniMirror);
        });
    if (signature)
        connect(signature, &TaskSpecification::finished, this,
                [this, signature] { signatureMirror = signature->getMirror().name; });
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
DownloadTaskSpecification* IniDownloadTaskSpecification::addDownload(const QString& remote,
                                                                     const QString& local,
                                                                     qint64 sizeLimit)
{
    auto* download = new DownloadTaskSpecification(networkManager, mirrors, remote, local, -1, this,
                                                   DownloadWeight);
    download->setSizeLimit(sizeLimit);
    addSubTask(download);
    return download;
}

QString IniDownloadTaskSpecification::localIniSignaturePath() const
{
    return ReservedNames::signatureOf(localIniPath());
}

QByteArray IniDownloadTaskSpecification::readSignature(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(MaxSignatureSize);
}

void IniDownloadTaskSpecification::chargeServingMirrors()
{
    // Only a pair that one mirror sent in this round is that mirror's
    // fault: of two mirrors, or with a file the session had, nobody knows
    // which file is the bad one.
    if (iniMirror.isEmpty() || iniMirror != signatureMirror)
        return;
    emit message(tr("Mirror %1 sent a product ini that does not verify").arg(iniMirror));
    mirrors->addMirrorError(iniMirror);
}

void IniDownloadTaskSpecification::onSigCheckDone(bool pass, CheckSignatureTaskSpecification*)
{
    if (pass)
        return;
    if (!sessionSignature.isEmpty() && readSignature(localIniSignaturePath()) != sessionSignature) {
        // Not a failure: the version was published again since the session
        // began. Its product ini starts afresh, and the plan then finds
        // which of the session's downloads still serve.
        sessionSignature.clear();
        replaced = true;
        emit message(tr("The product ini of version %1 was replaced on the mirrors since this "
                        "session began; fetching it again")
                         .arg(configuration->clientVersion));
        if (cancelRequested) {
            clearSubTasks();
            userCancel();
            return;
        }
        resetForRebuild();
        makeSubtasksAndStart();
        return;
    }
    ++failedChecks;
    chargeServingMirrors();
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
