#include "LinkSelfTest.h"

#include "FigureTable.h"

#include <QElapsedTimer>
#include <QList>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 TransferBytes = 10 * 1000 * 1000;

bool sendAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(std::min<qint64>(size, 1 << 16)), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool receiveExactly(int fd, char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The server's side of one connection: each 8-byte request N is answered
// with one byte when N is 0 (a round trip), else with N bytes and the end
// of the stream.
void serve(int fd)
{
    qint64 wanted = 0;
    while (receiveExactly(fd, reinterpret_cast<char*>(&wanted), sizeof wanted)) {
        if (wanted == 0) {
            if (!sendAll(fd, "!", 1))
                break;
            continue;
        }
        const std::vector<char> block(1 << 16, 'x');
        for (qint64 left = wanted; left > 0; left -= qint64(block.size()))
            if (!sendAll(fd, block.data(), std::min<qint64>(left, qint64(block.size()))))
                break;
        break;
    }
    ::close(fd);
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("self-test: cannot connect");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The median of five small round trips, in seconds.
double roundTrip(quint16 port)
{
    const int fd = connectTo(port);
    QList<double> times;
    for (int i = 0; i < 5; ++i) {
        const qint64 zero = 0;
        char answer = 0;
        QElapsedTimer clock;
        clock.start();
        if (!sendAll(fd, reinterpret_cast<const char*>(&zero), sizeof zero) ||
            !receiveExactly(fd, &answer, 1))
            throw std::runtime_error("self-test: a round trip failed");
        times << double(clock.nsecsElapsed()) / 1e9;
    }
    ::close(fd);
    return FigureTable::median(times);
}

struct Transfer
{
    double seconds = 0;
    qint64 received = 0;
};

Transfer transfer(quint16 port, qint64 size)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = connectTo(port);
    Transfer result;
    if (!sendAll(fd, reinterpret_cast<const char*>(&size), sizeof size))
        throw std::runtime_error("self-test: cannot send a request");
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        result.received += n;
    ::close(fd);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    return result;
}

// A loopback server on a port the system picks, one thread per connection,
// until `connections` have come and gone.
class TargetServer
{
public:
    explicit TargetServer(int connections)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("self-test: cannot listen");
        port = ntohs(address.sin_port);
        acceptor = std::thread([this, connections] {
            std::vector<std::thread> workers;
            for (int i = 0; i < connections; ++i) {
                const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    break;
                workers.emplace_back(serve, client);
            }
            for (std::thread& worker : workers)
                worker.join();
        });
    }
    ~TargetServer()
    {
        ::shutdown(fd, SHUT_RDWR); // ends a pending accept
        acceptor.join();
        ::close(fd);
    }
    quint16 port = 0;

private:
    int fd = -1;
    std::thread acceptor;
};

} // namespace

LinkSelfTest::LinkSelfTest(const ShapingProxy::Link& link)
    : link(link)
{}

bool LinkSelfTest::check(bool ok, const QString& line)
{
    std::printf("  %-4s %s\n", ok ? "ok" : "FAIL", qPrintable(line));
    passed = passed && ok;
    return ok;
}

bool LinkSelfTest::run()
{
    // Connections: the direct round trip, the proxied one, one transfer,
    // two at once.
    TargetServer server(5);
    ShapingProxy proxy(link);
    const quint16 port = proxy.addRoute(QHostAddress::LocalHost, server.port);
    proxy.start();
    std::printf("\nShaping proxy self-test (%s)\n", qPrintable(proxy.describe()));

    const double delay = std::chrono::duration<double>(link.delay).count();
    const double direct = roundTrip(server.port);
    const double shaped = roundTrip(port);
    const double added = shaped - direct;
    check(std::abs(added - 2 * delay) <= 0.1 * 2 * delay + 0.002,
          QStringLiteral("small round trip: %1 ms direct, %2 ms through the proxy: +%3 ms "
                         "(expected +%4 ms)")
              .arg(direct * 1e3, 0, 'f', 2)
              .arg(shaped * 1e3, 0, 'f', 2)
              .arg(added * 1e3, 0, 'f', 2)
              .arg(2 * delay * 1e3, 0, 'f', 1));

    proxy.resetCounts();
    const double expected = double(TransferBytes) / link.bytesPerSecond;
    const Transfer one = transfer(port, TransferBytes);
    check(one.received == TransferBytes && std::abs(one.seconds - expected) <= 0.1 * expected,
          QStringLiteral("%1 MB through one connection: %2 s (expected %3 s + %4 ms of delay)")
              .arg(double(one.received) / 1e6, 0, 'f', 1)
              .arg(one.seconds, 0, 'f', 3)
              .arg(expected, 0, 'f', 3)
              .arg(2 * delay * 1e3, 0, 'f', 0));
    const ShapingProxy::Counts counts = proxy.total();
    check(counts.toClient == TransferBytes && counts.toTarget == 8,
          QStringLiteral("counted: %1 bytes to the client, %2 to the target")
              .arg(counts.toClient)
              .arg(counts.toTarget));

    Transfer halves[2];
    QElapsedTimer clock;
    clock.start();
    std::thread other([&] { halves[1] = transfer(port, TransferBytes / 2); });
    halves[0] = transfer(port, TransferBytes / 2);
    other.join();
    const double both = double(clock.nsecsElapsed()) / 1e9;
    const double spread = std::abs(halves[0].seconds - halves[1].seconds);
    check(std::abs(both - expected) <= 0.1 * expected && spread <= 0.1 * expected,
          QStringLiteral("two connections of %1 MB at once: %2 s in all, finished %3 s and "
                         "%4 s after their start (one shared rate, shared evenly)")
              .arg(double(TransferBytes) / 2e6, 0, 'f', 1)
              .arg(both, 0, 'f', 3)
              .arg(halves[0].seconds, 0, 'f', 3)
              .arg(halves[1].seconds, 0, 'f', 3));
    std::printf("  %s\n", passed ? "self-test passed" : "self-test FAILED");
    return passed;
}
