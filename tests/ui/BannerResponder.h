#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

// A banner server stand-in on 127.0.0.1, on a port the system picks. It
// records every request and answers each with the datagrams it is given, in
// order, each from the server's own socket or from a stranger: the same
// address on another port, or another loopback address on the server's
// port. Without datagrams it stays silent.
class BannerResponder : public QObject
{
    Q_OBJECT
public:
    enum Sender { Server, OtherPort, OtherAddress };
    struct Datagram
    {
        Sender from;
        QByteArray bytes;
    };

    BannerResponder();

    bool isListening() const { return server.state() == QAbstractSocket::BoundState; }
    // False when 127.0.0.2 cannot be bound on the server's port here.
    bool hasOtherAddress() const { return otherAddress.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return server.localPort(); }

    QList<Datagram> answer;
    QList<QByteArray> requests;

    // Sends one datagram to the client of the last request.
    void sendToClient(Sender from, const QByteArray& bytes);

private:
    void onRequest();

    QUdpSocket server;
    QUdpSocket otherPort;
    QUdpSocket otherAddress;
    QHostAddress clientAddress;
    quint16 clientPort = 0;
};
