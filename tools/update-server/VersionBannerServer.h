#pragma once

#include "ServerConfig.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QNetworkDatagram;
class QUdpSocket;

// Answers the updater's two UDP queries, each on its own port: the latest
// version of every channel, and the banner's image and click addresses.
// Every datagram gets one log line; anything but the exact 2-byte request of
// its port is logged as ignored and never answered.
class VersionBannerServer : public QObject
{
    Q_OBJECT
public:
    static const QByteArray VersionRequest; // "2" NUL
    static const QByteArray BannerRequest;  // 0x01 0x01

    VersionBannerServer(const QString& configPath, const ServerConfig& config,
                        QObject* parent = nullptr);

    // Binds both ports (0: the system picks one) exclusively; false with
    // *error set when either cannot be bound.
    bool listen(const QHostAddress& address, quint16 versionPort, quint16 bannerPort,
                QString* error);

    QString versionEndpoint() const;
    QString bannerEndpoint() const;

    // Reads the config file again. A file that fails its checks leaves the
    // current answers in place; either way the outcome is logged.
    bool reloadConfig();

    // One line on stderr, prefixed with the UTC time.
    static void log(const QString& text);

private slots:
    void onVersionReadyRead();
    void onBannerReadyRead();

private:
    enum class Kind { Version, Banner };

    void readDatagrams(QUdpSocket* socket, Kind kind);
    void answer(QUdpSocket* socket, Kind kind, const QNetworkDatagram& datagram,
                qint64 datagramSize);
    void reply(QUdpSocket* socket, const QNetworkDatagram& datagram, const QString& peer,
               const QString& kind, const QByteArray& payload);

    QString configPath;
    ServerConfig config;
    QUdpSocket* versionSocket;
    QUdpSocket* bannerSocket;
};
