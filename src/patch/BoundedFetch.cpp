#include "patch/BoundedFetch.h"

#include "download/MirrorNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

BoundedFetch::BoundedFetch(QNetworkAccessManager* manager, const QUrl& url, qint64 limit,
                           const QString& filePath, QObject* parent)
    : QObject(parent)
    , manager(manager)
    , url(url)
    , limit(limit)
    , filePath(filePath)
{}

BoundedFetch::~BoundedFetch()
{
    abort();
}

void BoundedFetch::start()
{
    if (!filePath.isEmpty()) {
        file.setFileName(filePath);
        // A new file: whatever holds the name (a link included) fails it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fail(tr("cannot create %1: %2").arg(filePath, file.errorString()));
            return;
        }
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(StallTimeoutMs);
    reply = MirrorNetwork::managerFor(manager, url)->get(request);
    connect(reply, &QNetworkReply::readyRead, this, &BoundedFetch::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &BoundedFetch::onFinished);
}

void BoundedFetch::abort()
{
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    if (file.isOpen())
        file.close();
    if (!ok && !filePath.isEmpty() && file.exists())
        file.remove();
}

void BoundedFetch::onReadyRead()
{
    if (ended || !reply)
        return;
    // Only a file's body counts; an error page is read to nothing.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        reply->readAll();
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limit) {
        fail(tr("announced %1 bytes, more than the %2 expected")
                 .arg(length.toLongLong())
                 .arg(limit));
        return;
    }
    const QByteArray piece = reply->read(qMax<qint64>(0, limit - bytes + 1));
    bytes += piece.size();
    if (bytes > limit) {
        fail(tr("sent more than the %1 bytes expected").arg(limit));
        return;
    }
    hash.addData(piece);
    if (filePath.isEmpty())
        data += piece;
    else if (file.write(piece) != piece.size())
        fail(tr("cannot write %1: %2").arg(filePath, file.errorString()));
}

void BoundedFetch::onFinished()
{
    if (ended || !reply)
        return;
    onReadyRead();
    if (ended)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        missing = status == 404;
        fail(status ? tr("the mirror answered %1").arg(status) : reply->errorString());
        return;
    }
    if (file.isOpen() && !file.flush()) {
        fail(tr("cannot write %1: %2").arg(filePath, file.errorString()));
        return;
    }
    file.close();
    digest = hash.result();
    ok = true;
    ended = true;
    reply->deleteLater();
    reply = nullptr;
    emit done();
}

void BoundedFetch::fail(const QString& reason)
{
    if (ended)
        return;
    ended = true;
    why = reason;
    abort();
    emit done();
}
