#pragma once

#include "ReplyRateLimiter.h"
#include "ServerConfig.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkDatagram;
class QUdpSocket;

// Answers the updater's two UDP queries, each on its own port: the latest
// version of every channel (in a staged release the one the client's
// address is given), and the banner's image and click addresses. Every
// datagram gets one log line (ServerLog, rate-limited); anything but the
// exact 2-byte request of its port is logged as ignored and never answered.
// Replies are limited in number and in bytes, per source address and in
// total (ReplyRateLimiter).
class VersionBannerServer : public QObject
{
    Q_OBJECT
public:
    static const QByteArray VersionRequest; // "2" NUL
    static const QByteArray BannerRequest;  // 0x01 0x01

    VersionBannerServer(const QString& configPath, const ServerConfig& config,
                        const ReplyRateLimiter::Limits& limits, QObject* parent = nullptr);

    // Binds both ports (0: the system picks one) exclusively; false with
    // *error set when either cannot be bound.
    bool listen(const QHostAddress& address, quint16 versionPort, quint16 bannerPort,
                QString* error);

    QString versionEndpoint() const;
    QString bannerEndpoint() const;

    // Reads the config file again. A file that fails its checks leaves the
    // current answers in place; either way the outcome is logged.
    bool reloadConfig();
    // One log line a channel: which clients get which version.
    void logRollout() const;

private slots:
    void onVersionReadyRead();
    void onBannerReadyRead();

private:
    enum class Kind { Version, Banner };

    // Reads a bounded number of datagrams, so that a flood does not starve
    // the timers and signals; the rest comes with the next readyRead.
    void readDatagrams(QUdpSocket* socket, Kind kind);
    void answer(QUdpSocket* socket, Kind kind, const QNetworkDatagram& datagram,
                qint64 datagramSize);
    void reply(QUdpSocket* socket, const QNetworkDatagram& datagram, const QString& peer,
               const QString& kind, const QByteArray& payload);

    QString configPath;
    ServerConfig config;
    QUdpSocket* versionSocket;
    QUdpSocket* bannerSocket;
    ReplyRateLimiter limiter;
    QElapsedTimer clock;
    QTimer logReport;
};
