/*
 * Plays the server side of a banner query over UDP: each request read is logged, its sender
 * remembered, and the prepared datagrams are sent back to it.
 */
#include "BannerResponder.h"

#include <QNetworkDatagram>

BannerResponder::BannerResponder()
{
    server.bind(QHostAddress::LocalHost, 0);
    otherPort.bind(QHostAddress::LocalHost, 0);
    // The server must be bound first, because only then does localPort() give the system-picked
    // port that this stranger shares.
    otherAddress.bind(QHostAddress(QStringLiteral("127.0.0.2")), server.localPort());
    connect(&server, &QUdpSocket::readyRead, this, &BannerResponder::onRequest);
}

void BannerResponder::onRequest()
{
    while (server.hasPendingDatagrams()) {
        const QNetworkDatagram request = server.receiveDatagram();
        requests << request.data();
        clientAddress = request.senderAddress();
        clientPort = quint16(request.senderPort());
        for (const Datagram& datagram : answer)
            sendToClient(datagram.from, datagram.bytes);
    }
}

void BannerResponder::sendToClient(Sender from, const QByteArray& bytes)
{
    QUdpSocket& socket = from == Server ? server : from == OtherPort ? otherPort : otherAddress;
    socket.writeDatagram(bytes, clientAddress, clientPort);
}
