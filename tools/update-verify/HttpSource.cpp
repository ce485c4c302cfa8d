#include "HttpSource.h"

#include "app/SecretText.h"
#include "download/DownloadTaskSpecification.h"
#include "download/FTPSiteAccessData.h"
#include "download/MirrorNetwork.h"
#include "download/Mirrors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

constexpr qint64 PieceSize = 64 * 1024;

// The updater's: a transfer times out after this many one-second ticks
// without data, and is checked for trickling over one more.
int periodSeconds = FTPSiteAccessData().timeoutTicks + 1;

} // namespace

// One running request and what it has delivered.
struct HttpSource::Transfer
{
    QPointer<QNetworkReply> reply;
    QString path;
    qint64 limit = 0;
    qint64 received = 0;
    qint64 receivedAtLastCheck = 0;
    Sink sink;
    Done done;
    QTimer progressCheck;
    // Set once the transfer is given up on this side, with the reason.
    Result givenUp;
    bool ended = false;
};

HttpSource::HttpSource(const QString& baseUrl, int version, QNetworkAccessManager* network)
    : MirrorSource(SecretText::withoutCredentials(baseUrl))
    , versionUrl(Mirrors::versionUrl(baseUrl, version))
    , network(network)
{}

int HttpSource::readsAtOnce() const
{
    return Mirrors::HttpSlots;
}

void HttpSource::setTimeoutSeconds(int seconds)
{
    periodSeconds = seconds;
}

int HttpSource::timeoutSeconds()
{
    return periodSeconds;
}

void HttpSource::read(const QString& path, qint64 limit, Sink sink, Done done)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->path = path;
    transfer->limit = limit;
    transfer->sink = std::move(sink);
    transfer->done = std::move(done);
    if (!DownloadTaskSpecification::isValidRemotePath(path)) {
        QTimer::singleShot(0, this, [transfer] {
            transfer->done({Failed, QStringLiteral("not a name below the version's directory")});
        });
        return;
    }

    QNetworkRequest request(DownloadTaskSpecification::urlFor(versionUrl, path));
    // As the updater asks: a redirect is an answer like any other but 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = MirrorNetwork::managerFor(network, QUrl(versionUrl))->get(request);
    reply->setReadBufferSize(ReadBufferSize);
    transfer->reply = reply;

    // Called once, at the end of the transfer whichever way it ends.
    const auto end = [this, transfer](const Result& result) {
        if (transfer->ended)
            return;
        transfer->ended = true;
        // The timer's connection holds the transfer: it goes, so that the
        // transfer can.
        transfer->progressCheck.stop();
        transfer->progressCheck.disconnect();
        if (transfer->reply) {
            transfer->reply->disconnect(this);
            transfer->reply->abort();
            transfer->reply->deleteLater();
        }
        // From the event loop, as for every source.
        QTimer::singleShot(0, this, [transfer, result] { transfer->done(result); });
    };
    const auto giveUp = [end](MirrorSource::Outcome outcome, const QString& why) {
        end({outcome, why});
    };

    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, transfer, giveUp] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200) {
            giveUp(status.toInt() == 404 ? Missing : Failed,
                   QStringLiteral("answered %1%2")
                       .arg(status.toInt())
                       .arg(status.toInt() / 100 == 3
                                ? QStringLiteral(" (a redirect, which the updater never follows)")
                                : QString()));
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > transfer->limit)
            giveUp(Failed, QStringLiteral("announced %1 bytes, more than the %2 bytes expected")
                               .arg(length.toLongLong())
                               .arg(transfer->limit));
    });
    const auto drain = [reply, transfer, giveUp] {
        char piece[PieceSize];
        while (!transfer->ended && reply->bytesAvailable() > 0) {
            const qint64 got = reply->read(piece, PieceSize);
            if (got <= 0)
                return;
            if (transfer->received + got > transfer->limit) {
                giveUp(Failed,
                       QStringLiteral("sent more than the %1 bytes expected").arg(transfer->limit));
                return;
            }
            transfer->received += got;
            transfer->sink(piece, got);
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    connect(reply, &QNetworkReply::finished, this, [reply, transfer, giveUp, drain] {
        // What was left in the buffer comes first.
        drain();
        if (transfer->ended)
            return;
        if (reply->error() == QNetworkReply::NoError) {
            giveUp(Read, QString());
            return;
        }
        // No answer at all: the source was not reached; an answer that
        // broke off is a failure of this file.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        giveUp(answered ? Failed : Unreachable,
               SecretText::withoutCredentials(reply->errorString()));
    });
    transfer->progressCheck.setInterval(periodSeconds * 1000);
    connect(&transfer->progressCheck, &QTimer::timeout, this, [transfer, giveUp] {
        const qint64 since = transfer->received - transfer->receivedAtLastCheck;
        transfer->receivedAtLastCheck = transfer->received;
        if (since >= DownloadTaskSpecification::MinBytesPerTimeout)
            return;
        const bool answered =
            transfer->reply &&
            transfer->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        giveUp(answered ? Failed : Unreachable,
               QStringLiteral("fewer than %1 bytes in %2 s (the updater gives up such a transfer)")
                   .arg(DownloadTaskSpecification::MinBytesPerTimeout)
                   .arg(periodSeconds));
    });
    transfer->progressCheck.start();
}
