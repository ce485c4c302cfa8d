#pragma once

#include "app/Configuration.h"

#include <QBasicTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <optional>
#include <utility>

class QTimerEvent;

// Asks the banner server which banner to show: one 2-byte datagram, sent
// again once when no answer has come after 5 s, answered by one datagram
// "imageUrl,clickUrl". A valid answer is reported through bannerFound;
// every failure just leaves the banner empty. The object stays alive after
// the exchange, so a late answer is reported too.
//
// Anybody can send a datagram to our port: only datagrams from the address
// and port the request went to count as answers.
class Banner : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 2009;
    static constexpr int ReplyTimeoutMs = 5000;
    static constexpr int MaxRequests = 2;
    static constexpr qint64 MaxReplyLength = 1024;

    // The server is the version server's host; tests pass their own
    // responder's address and port.
    explicit Banner(QObject* parent = nullptr,
                    const QString& host = Configuration::defaultVersionServerHost(),
                    quint16 port = DefaultPort);

    void run();

    // The two fields of a reply as received: its first MaxReplyLength bytes
    // as Latin-1 text, split at every comma; nothing unless there are
    // exactly two.
    static std::optional<std::pair<QString, QString>> parseReply(const QByteArray& datagram);

    // Whether a request waits for its answer, and the id of the timer that
    // ends the wait (tests deliver its event instead of waiting 5 s).
    bool isWaitingForReply() const { return timer.isActive(); }
    int getTimeoutTimerId() const { return timer.timerId(); }

signals:
    void bannerFound(QString bannerUrl, QString clickUrl);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void onResolved(QHostInfo hostInfo);
    void onReadyRead();
    void onError(QAbstractSocket::SocketError socketError);

private:
    void sendRequest();
    bool isFromServer(const QHostAddress& sender, quint16 senderPort) const;
    void handleReply(const QByteArray& reply);

    QUdpSocket* socket;
    QBasicTimer timer;
    QHostAddress serverAddress;
    int timeoutCount = 0;
    const QString serverHost;
    const quint16 serverPort;
};
