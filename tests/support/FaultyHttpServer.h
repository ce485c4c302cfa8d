#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on a loopback port the system picks, serving
// canned answers per path, with the faults a real mirror can show: other
// status codes, stalls after the headers, connections dropped mid-body,
// slow or endless bodies, endless headers, wrong or missing content lengths,
// bodies sent piece by piece as the test says. Every answer closes its
// connection. Unknown paths get the fallback answer, by default a 404.
class FaultyHttpServer : public QObject
{
    Q_OBJECT
public:
    enum Fault {
        NoFault,
        StallAfterHeaders, // headers only, then silence
        DropMidBody,       // half the body, then the connection is reset
        SendSlowly,        // the body in small pieces on a timer
        WrongLength,       // announces `announcedLength` instead of the body size
        NoLength,          // no Content-Length; the end of the body is the close
        EndlessBody,       // no Content-Length and data until the client goes away
        Held,              // headers, then only what the test sends with feed()
        EndlessHeaders,    // header lines, one chunk every intervalMs, never a body
    };

    struct Route
    {
        int status = 200;
        QByteArray body;
        Fault fault = NoFault;
        // When set, the Content-Length sent in place of the body's size.
        qint64 announcedLength = -1;
        // Further header lines, each ending in "\r\n".
        QByteArray extraHeaders;
        int chunkSize = 64;
        int intervalMs = 5;

        static Route with(Fault fault, const QByteArray& body = {})
        {
            Route route;
            route.fault = fault;
            route.body = body;
            return route;
        }
        // The body in pieces of chunkSize bytes, one every intervalMs.
        static Route slow(const QByteArray& body, int chunkSize, int intervalMs)
        {
            Route route = with(SendSlowly, body);
            route.chunkSize = chunkSize;
            route.intervalMs = intervalMs;
            return route;
        }
    };

    explicit FaultyHttpServer(QObject* parent = nullptr);
    ~FaultyHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:PORT", without a trailing slash.
    QString baseUrl() const;

    void setRoute(const QString& path, const Route& route);
    // The n-th request for `path` gets the n-th route; the last one repeats.
    void setRoutes(const QString& path, const QList<Route>& sequence);
    void serve(const QString& path, const QByteArray& body);
    void respond(const QString& path, int status);
    // The answer to every path without a route of its own (by default 404).
    void setFallback(const Route& route);
    // Sends `bytes` on every open connection of a Held route.
    void feed(const QByteArray& bytes);
    // Ends the body of every Held connection: the connection is closed.
    void endHeld();

    int hits(const QString& path) const { return hitCount.value(path); }
    QStringList requests; // decoded paths, without a query, in order of arrival
    // The value of header `name` in the index-th request; null when absent.
    QByteArray requestHeader(int index, const QByteArray& name) const;
    int openConnections = 0;
    int mostOpenConnections = 0;
    // Answers begun and not yet handed whole to their sockets: the
    // transfers under way as the server sees them. (A connection closed
    // after its answer may still count as open when the client's next one
    // arrives.)
    int answersUnderWay = 0;
    int mostAnswersUnderWay = 0;
    // Bytes sent so far on endless bodies and headers.
    qint64 pacedBytesSent = 0;
    // Bytes sent on endless bodies; they stop by themselves at this bound.
    qint64 endlessLimit = 256 * 1024 * 1024;

private:
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QString& path);
    // Once per answer: it is out of the server's hands.
    void endAnswer(QTcpSocket* socket);
    void sendPaced(QTcpSocket* socket, const Route& route, bool endless);

    QTcpServer* server;
    QHash<QString, QList<Route>> routes;
    Route fallback;
    QList<QTcpSocket*> held;
    QHash<QString, int> hitCount;
    QList<QByteArray> requestHeads;
};
