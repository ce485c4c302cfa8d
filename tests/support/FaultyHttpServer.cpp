#include "FaultyHttpServer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// respond() also uses this text as the body. Codes not listed get a neutral word.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

FaultyHttpServer::FaultyHttpServer(QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this))
{
    fallback.status = 404;
    fallback.body = "Not Found";
    // Port 0 lets the system choose a free port. A failed listen marks the running test as failed,
    // but the constructor still finishes.
    if (!server->listen(QHostAddress::LocalHost, 0))
        QTest::qFail(
            qPrintable(QStringLiteral("FaultyHttpServer: cannot listen: ") + server->errorString()),
            __FILE__, __LINE__);
    connect(server, &QTcpServer::newConnection, this, &FaultyHttpServer::onNewConnection);
}

FaultyHttpServer::~FaultyHttpServer() = default;

quint16 FaultyHttpServer::port() const
{
    return server->serverPort();
}

QString FaultyHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FaultyHttpServer::setRoute(const QString& path, const Route& route)
{
    setRoutes(path, {route});
}

// The sequence must hold at least one route, because answer() indexes into it. Replacing it does
// not reset the path's hit count, so a path already requested twice goes on with the third route.
void FaultyHttpServer::setRoutes(const QString& path, const QList<Route>& sequence)
{
    routes.insert(path, sequence);
}

void FaultyHttpServer::serve(const QString& path, const QByteArray& body)
{
    Route route;
    route.body = body;
    setRoute(path, route);
}

void FaultyHttpServer::respond(const QString& path, int status)
{
    Route route;
    route.status = status;
    route.body = reasonPhrase(status);
    setRoute(path, route);
}

void FaultyHttpServer::setFallback(const Route& route)
{
    fallback = route;
}

// Reaches only sockets that answer() has already put in the held list; bytes fed before the
// request has arrived go nowhere.
void FaultyHttpServer::feed(const QByteArray& bytes)
{
    for (QTcpSocket* socket : std::as_const(held)) {
        socket->write(bytes);
        socket->flush();
    }
}

void FaultyHttpServer::endHeld()
{
    // Works on a copy because closing a socket can emit disconnected at once, and that handler
    // removes it from the held list.
    const QList<QTcpSocket*> sockets = held;
    held.clear();
    for (QTcpSocket* socket : sockets)
        socket->disconnectFromHost();
}

QByteArray FaultyHttpServer::requestHeader(int index, const QByteArray& name) const
{
    // An index out of range gives an empty head and so a null result.
    const QList<QByteArray> lines = requestHeads.value(index).split('\n');
    // The first line is the request line, not a header. Splitting at "\n" leaves a "\r" on each
    // line, which trimmed() removes.
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

void FaultyHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        mostOpenConnections = qMax(mostOpenConnections, ++openConnections);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            endAnswer(socket);
            --openConnections;
            held.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void FaultyHttpServer::onReadable(QTcpSocket* socket)
{
    // The request is complete with its blank line; only the path matters.
    QByteArray buffered = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", buffered);
    if (socket->property("answered").toBool() || !buffered.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);
    const QByteArray head = buffered.left(buffered.indexOf("\r\n\r\n"));
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // As a web server maps a request to a file: the query is cut off first,
    // then the path is decoded.
    const QByteArray target = requestLine.size() >= 2 ? requestLine.at(1) : QByteArray();
    const QString path = QUrl::fromPercentEncoding(target.split('?').first());
    requests << path;
    requestHeads << head;
    ++hitCount[path];
    mostAnswersUnderWay = qMax(mostAnswersUnderWay, ++answersUnderWay);
    socket->setProperty("underWay", true);
    answer(socket, path);
}

void FaultyHttpServer::endAnswer(QTcpSocket* socket)
{
    if (!socket->property("underWay").toBool())
        return;
    socket->setProperty("underWay", false);
    --answersUnderWay;
}

void FaultyHttpServer::answer(QTcpSocket* socket, const QString& path)
{
    Route route;
    if (routes.contains(path)) {
        const QList<Route>& sequence = routes[path];
        route = sequence.at(qMin(hitCount.value(path), int(sequence.size())) - 1);
    } else {
        route = fallback;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' +
                      reasonPhrase(route.status) + "\r\nConnection: close\r\n";
    if (route.status == 302 && !route.extraHeaders.toLower().contains("location:"))
        head += "Location: " + baseUrl().toLatin1() + "/elsewhere\r\n";
    if (route.status == 401)
        head += "WWW-Authenticate: Basic realm=\"mirror\"\r\n";
    if (route.fault == EndlessHeaders) {
        socket->write(head);
        sendPaced(socket, route, true);
        return;
    }
    // A held body's end is the close, whatever the test feeds.
    const bool announces = route.fault != NoLength && route.fault != EndlessBody &&
                           (route.fault != Held || route.announcedLength >= 0);
    if (announces) {
        const qint64 length =
            route.announcedLength >= 0 ? route.announcedLength : qint64(route.body.size());
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += route.extraHeaders + "\r\n";
    // Small answers go out in one piece: headers and body in separate
    // segments would wait for delayed acknowledgements.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (route.fault == NoFault || route.fault == WrongLength || route.fault == NoLength) {
        socket->write(head + route.body);
        endAnswer(socket);
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);

    switch (route.fault) {
    case StallAfterHeaders:
        return;
    case Held:
        held << socket;
        return;
    case DropMidBody:
        socket->write(route.body.left(route.body.size() / 2));
        socket->flush();
        socket->abort();
        return;
    case SendSlowly:
        sendPaced(socket, route, false);
        return;
    case EndlessBody:
        sendPaced(socket, route, true);
        return;
    default:
        break;
    }
}

void FaultyHttpServer::sendPaced(QTcpSocket* socket, const Route& route, bool endless)
{
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    QPointer<QTcpSocket> guard(socket);
    connect(timer, &QTimer::timeout, socket, [this, guard, timer, route, endless, sent] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        if (endless) {
            // Keep the socket's own buffer small: only top it up when drained.
            if (guard->bytesToWrite() > 4 * route.chunkSize)
                return;
            // Endless headers are one long header line after another.
            const QByteArray chunk = route.fault == EndlessHeaders
                                         ? "X-Padding: " + QByteArray(route.chunkSize, 'x') + "\r\n"
                                         : QByteArray(route.chunkSize, 'x');
            guard->write(chunk);
            *sent += chunk.size();
            pacedBytesSent += chunk.size();
            if (*sent >= endlessLimit) {
                timer->stop();
                guard->disconnectFromHost();
            }
            return;
        }
        const QByteArray chunk = route.body.mid(*sent, route.chunkSize);
        guard->write(chunk);
        *sent += chunk.size();
        if (*sent >= route.body.size()) {
            timer->stop();
            endAnswer(guard);
            guard->disconnectFromHost();
        }
    });
    timer->start(route.intervalMs);
}
