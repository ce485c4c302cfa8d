#pragma once

#include "MirrorSource.h"

class QNetworkAccessManager;

// A mirror on the web, asked as the updater asks it: the URL of each file
// made from the mirror's base URL by the updater's own rules
// (Mirrors::versionUrl(), DownloadTaskSpecification::urlFor()), redirects
// never followed (whatever they point to: another scheme, another host),
// the body stored as served (no content coding), and no more than
// ReadBufferSize bytes of it waiting in memory.
//
// A transfer that delivers fewer than the updater's minimum of bytes
// (DownloadTaskSpecification::MinBytesPerTimeout) in one time-out period
// is given up, a stalled one included; the period is the updater's
// (16 s) unless set otherwise.
class HttpSource : public MirrorSource
{
    Q_OBJECT
public:
    static constexpr qint64 ReadBufferSize = 256 * 1024;

    HttpSource(const QString& baseUrl, int version, QNetworkAccessManager* network);

    void read(const QString& path, qint64 limit, Sink sink, Done done) override;
    // As many as the updater runs on one web mirror.
    int readsAtOnce() const override;

    // The time-out period of every transfer, for all sources.
    static void setTimeoutSeconds(int seconds);
    static int timeoutSeconds();

private:
    struct Transfer;

    QString versionUrl;
    QNetworkAccessManager* network;
};
