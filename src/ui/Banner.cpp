/*
 * Fetches a banner reply over UDP, driven by the event loop. run() starts the host lookup, whose
 * result triggers the first request and a timer. A datagram from the server stops the timer and is
 * parsed, while a timeout may send the request again.
 */
#include "ui/Banner.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTimerEvent>

Banner::Banner(QObject* parent, const QString& host, quint16 port)
    : QObject(parent)
    , socket(new QUdpSocket(this))
    , serverHost(host)
    , serverPort(port)
{
    // The exchange is IPv4 only, so the socket is too: the sender of an
    // answer then reads as the plain IPv4 address the request went to.
    socket->bind(QHostAddress::AnyIPv4, 0);
    connect(socket, &QUdpSocket::readyRead, this, &Banner::onReadyRead);
    connect(socket, &QUdpSocket::errorOccurred, this, &Banner::onError);
}

void Banner::run()
{
    QHostInfo::lookupHost(serverHost, this, &Banner::onResolved);
}

void Banner::onResolved(QHostInfo hostInfo)
{
    if (hostInfo.error() != QHostInfo::NoError)
        return;
    // Cleared first, so that a host without an IPv4 address leaves it null and no request goes
    // out.
    serverAddress.clear();
    const QList<QHostAddress> addresses = hostInfo.addresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            serverAddress = address;
            break;
        }
    }
    if (!serverAddress.isNull())
        sendRequest();
}

void Banner::sendRequest()
{
    static const QByteArray request("\x01\x01", 2);
    // A failed send ends the wait at once instead of leaving it to the timeout.
    if (socket->writeDatagram(request, serverAddress, serverPort) == -1) {
        timer.stop();
        return;
    }
    timer.start(ReplyTimeoutMs, this);
}

void Banner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer.timerId()) {
        // The first timeout sends the request again and restarts the timer; the next one finds the
        // count at 1 and gives up.
        if (timeoutCount++ == 0)
            sendRequest();
        else
            timer.stop();
    }
    QObject::timerEvent(event);
}

bool Banner::isFromServer(const QHostAddress& sender, quint16 senderPort) const
{
    return !serverAddress.isNull() && senderPort == serverPort &&
           sender.isEqual(serverAddress, QHostAddress::ConvertV4MappedToIPv4);
}

void Banner::onReadyRead()
{
    // Every pending datagram is taken, so that one from a stranger can
    // neither hide the server's answer nor stop the wait for it.
    while (socket->hasPendingDatagrams()) {
        QByteArray buffer(MaxReplyLength, Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 got =
            socket->readDatagram(buffer.data(), MaxReplyLength, &sender, &senderPort);
        if (got < 0)
            return;
        if (!isFromServer(sender, senderPort))
            continue;
        // The wait ends even if the reply turns out to be malformed, so no second request follows
        // it.
        timer.stop();
        // Cuts off the uninitialized rest of the buffer, which would otherwise be parsed as text.
        buffer.truncate(got);
        handleReply(buffer);
    }
}

std::optional<std::pair<QString, QString>> Banner::parseReply(const QByteArray& datagram)
{
    const QStringList fields =
        QString::fromLatin1(datagram.left(MaxReplyLength)).split(QLatin1Char(','));
    // An empty datagram gives one field and "a,b,c" gives three, so both are rejected, while "a,"
    // passes with an empty second field.
    if (fields.size() != 2)
        return std::nullopt;
    return std::make_pair(fields.at(0), fields.at(1));
}

void Banner::handleReply(const QByteArray& reply)
{
    if (const auto fields = parseReply(reply))
        emit bannerFound(fields->first, fields->second);
}

void Banner::onError(QAbstractSocket::SocketError)
{
    timer.stop();
}
