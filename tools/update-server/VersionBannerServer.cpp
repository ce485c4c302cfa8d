#include "VersionBannerServer.h"

#include "ServerLog.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

const QByteArray VersionBannerServer::VersionRequest("2\0", 2);
const QByteArray VersionBannerServer::BannerRequest("\x01\x01", 2);

namespace {

// Only this much of an ignored datagram is read and shown in the log; the
// rest is dropped by the socket. A request is shorter, so a cut datagram can
// never pass for one.
constexpr qint64 PreviewLength = 16;
// Datagrams handled before the event loop gets a turn.
constexpr int DatagramsPerPass = 256;

// Log-safe form of datagram bytes: printable ASCII as it is, everything else
// (and the backslash and quote) as \xHH, so that no datagram can write control
// characters or forge lines in the log.
QString escaped(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"')
            text += QLatin1Char(static_cast<char>(c));
        else
            text += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return text;
}

QString endpoint(const QHostAddress& address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

VersionBannerServer::VersionBannerServer(const QString& configPath, const ServerConfig& config,
                                         const ReplyRateLimiter::Limits& limits, QObject* parent)
    : QObject(parent)
    , configPath(configPath)
    , config(config)
    , versionSocket(new QUdpSocket(this))
    , bannerSocket(new QUdpSocket(this))
    , limiter(limits)
{
    clock.start();
    connect(versionSocket, &QUdpSocket::readyRead, this, &VersionBannerServer::onVersionReadyRead);
    connect(bannerSocket, &QUdpSocket::readyRead, this, &VersionBannerServer::onBannerReadyRead);
    connect(&logReport, &QTimer::timeout, this, [] { ServerLog::reportSuppressed(); });
    logReport.start(1000);
}

bool VersionBannerServer::listen(const QHostAddress& address, quint16 versionPort,
                                 quint16 bannerPort, QString* error)
{
    // Without address reuse, so that a second server on the same port fails
    // here instead of sharing the port with the first.
    const struct
    {
        QUdpSocket* socket;
        quint16 port;
        const char* name;
    } bindings[] = {{versionSocket, versionPort, "version"}, {bannerSocket, bannerPort, "banner"}};
    for (const auto& binding : bindings) {
        if (!binding.socket->bind(address, binding.port, QAbstractSocket::DontShareAddress)) {
            *error = QStringLiteral("cannot bind the %1 port %2: %3")
                         .arg(QLatin1String(binding.name), endpoint(address, binding.port),
                              binding.socket->errorString());
            versionSocket->close();
            bannerSocket->close();
            return false;
        }
    }
    return true;
}

QString VersionBannerServer::versionEndpoint() const
{
    return endpoint(versionSocket->localAddress(), versionSocket->localPort());
}

QString VersionBannerServer::bannerEndpoint() const
{
    return endpoint(bannerSocket->localAddress(), bannerSocket->localPort());
}

bool VersionBannerServer::reloadConfig()
{
    QString error;
    const std::optional<ServerConfig> loaded = ServerConfig::load(configPath, &error);
    if (!loaded) {
        ServerLog::notice(
            QStringLiteral("config reload failed, keeping the previous answers: %1").arg(error));
        return false;
    }
    config = *loaded;
    ServerLog::notice(QStringLiteral("config reloaded: %1").arg(config.describe()));
    logRollout();
    return true;
}

void VersionBannerServer::logRollout() const
{
    for (const QString& line : config.describeRollout())
        ServerLog::notice(QStringLiteral("rollout %1").arg(line));
}

void VersionBannerServer::onVersionReadyRead()
{
    readDatagrams(versionSocket, Kind::Version);
}

void VersionBannerServer::onBannerReadyRead()
{
    readDatagrams(bannerSocket, Kind::Banner);
}

void VersionBannerServer::readDatagrams(QUdpSocket* socket, Kind kind)
{
    // What is left when the pass ends keeps the socket readable, so the
    // socket notifier brings the rest on the next turn of the event loop.
    for (int handled = 0; handled < DatagramsPerPass && socket->hasPendingDatagrams(); ++handled) {
        const qint64 size = socket->pendingDatagramSize();
        const QNetworkDatagram datagram = socket->receiveDatagram(PreviewLength);
        if (!datagram.isValid()) {
            ServerLog::event(
                QStringLiteral("cannot read a datagram: %1").arg(socket->errorString()));
            return;
        }
        answer(socket, kind, datagram, size);
    }
}

void VersionBannerServer::answer(QUdpSocket* socket, Kind kind, const QNetworkDatagram& datagram,
                                 qint64 datagramSize)
{
    const QString peer = endpoint(datagram.senderAddress(), datagram.senderPort());
    const QByteArray& request = kind == Kind::Version ? VersionRequest : BannerRequest;
    const QString portName =
        kind == Kind::Version ? QStringLiteral("version") : QStringLiteral("banner");

    if (datagramSize != request.size() || datagram.data() != request) {
        const bool cut = datagramSize > datagram.data().size();
        ServerLog::event(
            QStringLiteral("%1 ignored on the %2 port: %3 bytes \"%4\"%5")
                .arg(peer, portName)
                .arg(datagramSize)
                .arg(escaped(datagram.data()), cut ? QStringLiteral("...") : QString()));
        return;
    }

    if (kind == Kind::Banner && !config.hasBanner()) {
        ServerLog::event(QStringLiteral("%1 banner not answered: no banner configured").arg(peer));
        return;
    }
    const quint32 address = datagram.senderAddress().toIPv4Address();
    // By the address alone: a client that asks again from another port is
    // in the same group of a staged release.
    const QByteArray payload =
        kind == Kind::Version ? config.versionReplyFor(address) : config.getBannerReply();
    if (!limiter.allow(address, clock.elapsed(), payload.size())) {
        ServerLog::event(
            QStringLiteral("%1 %2 not answered: over the reply rate limit").arg(peer, portName));
        return;
    }
    reply(socket, datagram, peer, portName, payload);
}

void VersionBannerServer::reply(QUdpSocket* socket, const QNetworkDatagram& datagram,
                                const QString& peer, const QString& kind, const QByteArray& payload)
{
    // The updater takes the reply only from the address and port it asked.
    // Bound to one address, that is where every reply leaves from; bound to
    // 0.0.0.0, the routing picks the source address, so a host with several
    // addresses should bind the one its clients use.
    if (socket->writeDatagram(payload, datagram.senderAddress(), quint16(datagram.senderPort())) !=
        payload.size()) {
        ServerLog::event(
            QStringLiteral("%1 %2 reply failed: %3").arg(peer, kind, socket->errorString()));
        return;
    }
    ServerLog::event(QStringLiteral("%1 %2 answered \"%3\"").arg(peer, kind, escaped(payload)));
}
