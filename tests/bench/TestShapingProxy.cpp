#include "TestShapingProxy.h"

#include "ShapingProxy.h"

#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Long enough for any busy machine; only a fault waits this long.
constexpr int PatienceSeconds = 60;

void setPatience(int fd)
{
    const timeval patience{PatienceSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot connect to port %u", port);
    setPatience(fd);
    return fd;
}

bool sendAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Everything up to the end of the stream; `ended` false when it never came.
QByteArray receiveAll(int fd, bool* ended)
{
    QByteArray received;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        received.append(buffer, n);
    *ended = n == 0;
    return received;
}

// A loopback server that either echoes what it gets and ends its stream
// after the client's, or sends without end until sending fails.
class Target
{
public:
    enum Mode { Echo, Endless };

    explicit Target(Mode mode)
        : mode(mode)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("cannot listen");
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] {
            std::vector<std::thread> workers;
            for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                workers.emplace_back([this, fd] { serve(fd); });
            for (std::thread& worker : workers)
                worker.join();
        });
    }
    ~Target()
    {
        ::shutdown(listener, SHUT_RDWR);
        acceptor.join();
        ::close(listener);
    }

    quint16 port = 0;
    // Endless connections whose peer went away (not a timeout).
    std::atomic<int> broken{0};

private:
    void serve(int fd)
    {
        setPatience(fd);
        if (mode == Echo) {
            char buffer[1 << 16];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                if (!sendAll(fd, buffer, n))
                    break;
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        } else {
            const QByteArray block(1 << 16, 'e');
            while (sendAll(fd, block.constData(), block.size())) {
            }
            if (errno == EPIPE || errno == ECONNRESET)
                ++broken;
        }
        ::close(fd);
    }

    const Mode mode;
    int listener = -1;
    std::thread acceptor;
};

ShapingProxy::Link fastLink(int delayMs)
{
    ShapingProxy::Link link;
    link.bytesPerSecond = 400e6 / 8;
    link.delay = std::chrono::milliseconds(delayMs);
    return link;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->generate());
    return bytes;
}

// Sends `data` through the port, ends its stream and returns the answer up
// to the answer's end.
QByteArray exchange(quint16 port, const QByteArray& data, bool* ended)
{
    const int fd = connectTo(port);
    std::thread sender([&] {
        sendAll(fd, data.constData(), data.size());
        ::shutdown(fd, SHUT_WR);
    });
    const QByteArray answer = receiveAll(fd, ended);
    sender.join();
    ::close(fd);
    return answer;
}

} // namespace

void TestShapingProxy::echoesIntactAndCounts_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("an empty stream: only the ends pass") << qsizetype(0) << 0;
    QTest::newRow("one byte, delayed") << qsizetype(1) << 10;
    QTest::newRow("many chunks") << qsizetype(300000) << 0;
    // Ten times what a direction may hold: reading must stop and resume.
    QTest::newRow("beyond the queue bound, delayed") << qsizetype(3000000) << 5;
}

void TestShapingProxy::echoesIntactAndCounts()
{
    QFETCH(qsizetype, size);
    QFETCH(int, delayMs);
    Target target(Target::Echo);
    ShapingProxy proxy(fastLink(delayMs));
    const quint16 port = proxy.addRoute(QHostAddress::LocalHost, target.port);
    proxy.start();
    const QByteArray data = randomBytes(size);
    bool ended = false;
    const QByteArray answer = exchange(port, data, &ended);
    QVERIFY2(ended, "the target's end of stream never reached the client");
    QCOMPARE(answer.size(), data.size());
    QVERIFY(answer == data);
    QTRY_COMPARE_WITH_TIMEOUT(proxy.total().toClient, qint64(size), PatienceSeconds * 1000);
    QCOMPARE(proxy.total().toTarget, qint64(size));
}

void TestShapingProxy::countsEachRouteApart()
{
    Target target(Target::Echo);
    ShapingProxy proxy(fastLink(0));
    const quint16 ports[] = {proxy.addRoute(QHostAddress::LocalHost, target.port),
                             proxy.addRoute(QHostAddress::LocalHost, target.port)};
    proxy.start();
    bool ended[2] = {false, false};
    QByteArray answers[2];
    std::thread other([&] { answers[1] = exchange(ports[1], randomBytes(70000), &ended[1]); });
    answers[0] = exchange(ports[0], randomBytes(1000), &ended[0]);
    other.join();
    QVERIFY(ended[0] && ended[1]);
    QTRY_COMPARE_WITH_TIMEOUT(proxy.total().toClient, qint64(71000), PatienceSeconds * 1000);
    QCOMPARE(proxy.counts(0).toTarget, qint64(1000));
    QCOMPARE(proxy.counts(0).toClient, qint64(1000));
    QCOMPARE(proxy.counts(1).toTarget, qint64(70000));
    QCOMPARE(proxy.counts(1).toClient, qint64(70000));
    proxy.resetCounts();
    QCOMPARE(proxy.total().toTarget + proxy.total().toClient, qint64(0));
}

void TestShapingProxy::refusedTargetClosesTheClient()
{
    // A port that was free a moment ago, with nobody listening on it.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    QVERIFY(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    ShapingProxy proxy(fastLink(0));
    const quint16 port = proxy.addRoute(QHostAddress::LocalHost, ntohs(address.sin_port));
    proxy.start();
    const int fd = connectTo(port);
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    const int error = errno;
    ::close(fd);
    ::close(probe);
    QVERIFY2(n == 0 || (n < 0 && error == ECONNRESET), "the client was left waiting");
}

void TestShapingProxy::vanishedClientClosesTheTarget_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("the client closes") << false;
    QTest::newRow("the client resets") << true;
}

void TestShapingProxy::vanishedClientClosesTheTarget()
{
    QFETCH(bool, reset);
    Target target(Target::Endless);
    ShapingProxy proxy(fastLink(2));
    const quint16 port = proxy.addRoute(QHostAddress::LocalHost, target.port);
    proxy.start();
    const int fd = connectTo(port);
    char buffer[1 << 16];
    qint64 received = 0;
    while (received < 500000) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        QVERIFY(n > 0);
        received += n;
    }
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(target.broken.load(), 1, PatienceSeconds * 1000);
}
