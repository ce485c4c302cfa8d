#pragma once

#include "crypto/Md5.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One GET of a file whose size has a bound, for what a mirror serves beside
// the files of a version (the patch list, its signature, the patches):
// no redirect is followed, a longer body or a longer announced length fails
// it at once, a transfer that stands still for the time-out fails, and the
// body goes to memory or to a new file while its MD5 is taken. Nothing of
// it is charged to the mirror: a failed fetch only means that the file is
// fetched whole instead.
class BoundedFetch : public QObject
{
    Q_OBJECT
public:
    static constexpr int StallTimeoutMs = 16000;

    // `filePath` empty: the body is kept in memory.
    BoundedFetch(QNetworkAccessManager* manager, const QUrl& url, qint64 limit,
                 const QString& filePath, QObject* parent);
    ~BoundedFetch() override;

    void start();
    void abort();

    // Whether it ended, either way (done() was emitted).
    bool hasEnded() const { return ended; }
    bool succeeded() const { return ok; }
    // Whether the mirror said it has no such file (HTTP 404).
    bool notFound() const { return missing; }
    const QString& problem() const { return why; }
    const QByteArray& body() const { return data; }
    // After success: the body's MD5, 16 bytes.
    const QByteArray& md5() const { return digest; }
    qint64 received() const { return bytes; }

signals:
    void done();

private:
    void onReadyRead();
    void onFinished();
    void fail(const QString& reason);

    QNetworkAccessManager* manager;
    QUrl url;
    qint64 limit;
    QString filePath;
    QFile file;
    QPointer<QNetworkReply> reply;
    Md5 hash;
    QByteArray data;
    QByteArray digest;
    qint64 bytes = 0;
    bool ok = false;
    bool missing = false;
    bool ended = false;
    QString why;
};
