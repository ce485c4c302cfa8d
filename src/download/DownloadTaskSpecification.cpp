#include "download/DownloadTaskSpecification.h"

#include "app/SecretText.h"
#include "download/MirrorNetwork.h"
#include "download/Mirrors.h"
#include "filesystem/DiskFull.h"
#include "tasks/ErrorCode.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

DownloadTaskSpecification::DownloadTaskSpecification(QNetworkAccessManager* networkManager,
                                                     Mirrors* mirrors, const QString& remotePath,
                                                     const QString& localPath, qint64 expectedSize,
                                                     QObject* parent, double parentProgressRange)
    : TaskSpecification(parent, parentProgressRange)
    , networkManager(networkManager)
    , mirrors(mirrors)
    , remotePath(remotePath)
    , file(localPath)
    , expectedSize(expectedSize)
    , initialExpectedSize(expectedSize)
    , sizeLimit(expectedSize >= 0 ? expectedSize : -1)
{}

void DownloadTaskSpecification::rejectBody()
{
    if (!mirror.name.isEmpty())
        mirrors->removeMirror(mirror.name);
}

DownloadTaskSpecification::~DownloadTaskSpecification()
{
    dropReply();
    discardPartialFile();
}

void DownloadTaskSpecification::discardPartialFile()
{
    // Files are fetched whole, never continued: a transfer that did not
    // end leaves nothing worth keeping, and on a full disk its room is
    // what the user needs back.
    if (!file.isOpen())
        return;
    file.close();
    removeWrittenFile();
}

void DownloadTaskSpecification::removeWrittenFile()
{
    // Only a regular file is what a transfer wrote: a device or a link in
    // its place is left alone.
    struct stat status;
    const QByteArray path = QFile::encodeName(file.fileName());
    if (::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode))
        file.remove();
}

void DownloadTaskSpecification::execute()
{
    if (!isValidRemotePath()) {
        const QString text = tr("Invalid name of a file to download: %1").arg(remotePath);
        emit error(text, ErrorCode::download());
        errorCancel(ErrorCode::download(), text);
        return;
    }
    emit message(tr("Downloading %1").arg(remotePath));
    state = Running;
    startDownload();
}

void DownloadTaskSpecification::reset()
{
    resetDownload();
    retryCount = 0;
    TaskSpecification::reset();
}

void DownloadTaskSpecification::userCanceled()
{
    TaskSpecification::userCanceled();
    if (state != Running)
        return;
    resetDownload();
    userCancel();
}

// The URL must stay below the mirror's version directory. Encoding keeps a
// name from being read as URL syntax, but a server still resolves "." and
// ".." segments, and some treat a backslash as a separator.
bool DownloadTaskSpecification::isValidRemotePath() const
{
    return isValidRemotePath(remotePath);
}

bool DownloadTaskSpecification::isValidRemotePath(const QString& path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.contains(QLatin1Char('\\')))
            return false;
    return true;
}

QUrl DownloadTaskSpecification::requestUrl() const
{
    return urlFor(mirror.url, remotePath);
}

QUrl DownloadTaskSpecification::urlFor(const QString& versionUrl, const QString& path)
{
    // Each segment is encoded whole, "%", "#" and "?" included, so the
    // server decodes exactly the name back; characters a path segment may
    // hold as they are stay readable.
    static const QByteArray keep = "!$&'()*+,;=:@";
    QStringList segments;
    for (const QString& segment : path.split(QLatin1Char('/')))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment, keep));
    QUrl url(versionUrl);
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + segments.join(QLatin1Char('/')),
                QUrl::TolerantMode);
    return url;
}

QString DownloadTaskSpecification::networkFailureText() const
{
    // The toolkit's text alone ("Connection refused") names neither.
    return tr("file %1 failed on mirror %2: %3")
        .arg(remotePath, mirror.name, SecretText::withoutCredentials(reply->errorString()));
}

QString DownloadTaskSpecification::displayUrl() const
{
    // A mirror's credentials are never shown or logged.
    return QUrl(mirror.url).toString(QUrl::RemoveUserInfo) + QLatin1Char('/') + remotePath;
}

void DownloadTaskSpecification::startDownload()
{
    const int result = mirrors->getMirrorPreferring(preferredMirror, mirror);
    if (result == Mirrors::NoMirrors) {
        errorCancel(ErrorCode::noMirror(), Mirrors::noMirrorsText());
        return;
    }
    if (result == Mirrors::AllMirrorsBusy) {
        // Queued: a wake that starts a download which fails at once, and so
        // wakes others in turn, must not nest on the stack.
        waitingForSlot = true;
        connect(mirrors, &Mirrors::availabilityChanged, this,
                &DownloadTaskSpecification::onMirrorAvailabilityChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }
    slotHeld = true;

    // Always a new file: a file left under the name may be an installed
    // file's second name (FileCopyFunc links downloads into place), and
    // writing into it would change the installed one. Nothing but a regular
    // file is removed, and a link in its place makes the creation fail.
    // Unbuffered: a write that fills the disk then fails with the system's
    // reason in its own call, instead of in a later flush that may have
    // written part of a buffer and lost the reason.
    removeWrittenFile();
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const QString text = tr("Unable to create file %1 for saving").arg(file.fileName());
        emit error(text, ErrorCode::download());
        releaseSlot();
        errorCancel(ErrorCode::download(), text);
        return;
    }

    QNetworkRequest request(requestUrl());
    // Redirects are not followed: a mirror that answers with one is unusable.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The file is stored as served, never unpacked on the way: its sum and
    // size are those of the published bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    reply = MirrorNetwork::managerFor(networkManager, QUrl(mirror.url))->get(request);
    recentBytes = {0};
    if (!reply) {
        const QString text = tr("Download failed to initialize");
        emit error(text, ErrorCode::download());
        releaseSlot();
        errorCancel(ErrorCode::download(), text);
        return;
    }
    if (!reply->isRunning()) {
        // Refused at once. Retry from the event loop, so that a mirror which
        // keeps refusing cannot recurse the stack once per allowed failure.
        const QPointer<QNetworkReply> refused = reply;
        const QString text = networkFailureText();
        QMetaObject::invokeMethod(
            this,
            [this, refused, text] {
                if (refused && reply == refused)
                    errorRetry(text);
            },
            Qt::QueuedConnection);
        return;
    }
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this,
            &DownloadTaskSpecification::onDownloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadTaskSpecification::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownloadTaskSpecification::onDownloadFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this,
            &DownloadTaskSpecification::onMetaDataChanged);
}

void DownloadTaskSpecification::onMirrorAvailabilityChanged()
{
    if (!waitingForSlot)
        return;
    stopWaiting();
    if (state == Running && !reply)
        startDownload();
}

void DownloadTaskSpecification::stopWaiting()
{
    waitingForSlot = false;
    disconnect(mirrors, &Mirrors::availabilityChanged, this,
               &DownloadTaskSpecification::onMirrorAvailabilityChanged);
}

void DownloadTaskSpecification::onMetaDataChanged()
{
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        mirrors->removeMirror(mirror.name);
        errorRetry(tr("%1 returned %2").arg(displayUrl()).arg(status.toInt()));
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (sizeLimit >= 0 && length.isValid() && length.toLongLong() > sizeLimit)
        errorRetry(tr("%1 announced %2 bytes, more than the %3 bytes expected")
                       .arg(displayUrl())
                       .arg(length.toLongLong())
                       .arg(sizeLimit));
}

void DownloadTaskSpecification::onReadyRead()
{
    readData();
}

bool DownloadTaskSpecification::readData()
{
    char buffer[PieceSize];
    while (reply) {
        idleTicks = 0;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return true;
        const qint64 read = reply->read(buffer, qMin(PieceSize, available));
        if (read < 0) {
            errorRetry(networkFailureText());
            return false;
        }
        if (read == 0)
            return true;
        if (sizeLimit >= 0 && bytesWritten + read > sizeLimit) {
            errorRetry(
                tr("%1 sent more than the %2 bytes expected").arg(displayUrl()).arg(sizeLimit));
            return false;
        }
        // A write cut short (the disk filling up) is followed by one for the
        // rest, which then fails with the system's reason.
        qint64 written = 0;
        while (written < read) {
            errno = 0;
            const qint64 n = file.write(buffer + written, read - written);
            if (n < 0) {
                saveFailure(errno);
                return false;
            }
            if (n == 0) {
                const int reason = errno;
                if (DiskFull::isReason(reason))
                    saveFailure(reason);
                else
                    localFailure(
                        tr("Error writing to file %1. Should write %2 bytes but wrote %3 bytes")
                            .arg(file.fileName())
                            .arg(read)
                            .arg(written),
                        ErrorCode::download());
                return false;
            }
            written += n;
        }
        bytesWritten += written;
        if (expectedSize > 0)
            setProgress(qMin(1.0, double(bytesWritten) / double(expectedSize)));
    }
    return true;
}

void DownloadTaskSpecification::onDownloadFinished()
{
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
            mirrors->removeMirror(mirror.name);
            reply->close();
        }
        errorRetry(networkFailureText());
        return;
    }
    if (!readData())
        return;
    reply->close();
    dropReply();
    errno = 0;
    file.close();
    if (file.error() != QFileDevice::NoError) {
        saveFailure(errno);
        return;
    }
    downloadFinished();
}

void DownloadTaskSpecification::downloadFinished()
{
    emit message(tr("Downloading %1 finished").arg(remotePath));
    releaseSlot();
    finish();
}

void DownloadTaskSpecification::onDownloadProgress(qint64, qint64 bytesTotal)
{
    if (bytesTotal > 0 && expectedSize == -1)
        expectedSize = bytesTotal;
}

void DownloadTaskSpecification::errorRetry(const QString& text)
{
    mirrors->addMirrorError(mirror.name);
    resetDownload();
    emit message(text);
    ++retryCount;
    startDownload();
}

QString DownloadTaskSpecification::saveErrorText(int errorNumber) const
{
    // The toolkit keeps a full disk apart from other write errors, but not
    // a used-up quota; the system's own reason tells both.
    if (DiskFull::isReason(errorNumber) || file.error() == QFileDevice::ResourceError)
        return tr("Not enough disk space to save %1 on %2: %3")
            .arg(file.fileName(), DiskFull::mountPoint(file.fileName()),
                 DiskFull::isReason(errorNumber) ? qt_error_string(errorNumber)
                                                 : file.errorString());
    return tr("Unable to save file %1: %2").arg(file.fileName(), file.errorString());
}

void DownloadTaskSpecification::saveFailure(int errorNumber)
{
    const bool full = DiskFull::isReason(errorNumber) || file.error() == QFileDevice::ResourceError;
    localFailure(saveErrorText(errorNumber), full ? ErrorCode::diskFull() : ErrorCode::download());
}

void DownloadTaskSpecification::localFailure(const QString& text, const QString& code)
{
    resetDownload();
    // Also when the write that failed was the close's.
    removeWrittenFile();
    emit error(text, code);
    errorCancel(code, text);
}

void DownloadTaskSpecification::releaseSlot()
{
    if (slotHeld)
        mirrors->releaseMirror(mirror.name);
    slotHeld = false;
}

void DownloadTaskSpecification::dropReply()
{
    if (!reply)
        return;
    // Abandoned, not aborted: abort() would emit finished() synchronously
    // into slots that are tearing this transfer down.
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    reply = nullptr;
}

void DownloadTaskSpecification::resetDownload()
{
    releaseSlot();
    mirror.name = QString();
    // A download that is reset waits for nothing any more.
    stopWaiting();
    dropReply();
    idleTicks = 0;
    recentBytes.clear();
    discardPartialFile();
    bytesAtLastTick = 0;
    expectedSize = initialExpectedSize;
    bytesWritten = 0;
    setProgress(0.0);
}

void DownloadTaskSpecification::timeTick(quint64& downloadDone, quint64& downloadTotal,
                                         quint64& speed, bool& downloading)
{
    downloadDone = quint64(bytesWritten);
    downloadTotal = expectedSize < 0 ? 0 : quint64(expectedSize);
    speed = quint64(qMax<qint64>(0, bytesWritten - bytesAtLastTick));
    bytesAtLastTick = bytesWritten;
    if (state != Running || !reply)
        return;
    if (++idleTicks > mirror.timeoutTicks) {
        errorRetry(tr("file %1 timed out on mirror %2").arg(remotePath, mirror.name));
        return;
    }
    if (isTrickling()) {
        errorRetry(tr("file %1 timed out on mirror %2: fewer than %3 bytes in %4 s")
                       .arg(remotePath, mirror.name)
                       .arg(MinBytesPerTimeout)
                       .arg(mirror.timeoutTicks + 1));
        return;
    }
    downloading = true;
}

// The window spans as many ticks as the idle time-out allows plus one, so a
// transfer that stalls from its request is caught by both rules at the same
// tick, and a transfer is never judged before it has had that long.
bool DownloadTaskSpecification::isTrickling()
{
    recentBytes.append(bytesWritten);
    const qsizetype window = qsizetype(qMax(0, mirror.timeoutTicks)) + 2;
    while (recentBytes.size() > window)
        recentBytes.removeFirst();
    return recentBytes.size() == window &&
           recentBytes.last() - recentBytes.first() < MinBytesPerTimeout;
}
