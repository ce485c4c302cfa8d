#include "ShapingProxy.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 ChunkSize = 16 * 1024;
constexpr qint64 MinQueueCap = 256 * 1024;
// The bucket's depth: what an idle link may send at once, so that a late
// wake-up of the loop does not lose the link's time.
constexpr double BurstSeconds = 0.004;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("shaping proxy: ") + what + ": " + std::strerror(errno));
}

// Without it, small writes wait for the peer's delayed acknowledgement.
void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

struct ShapingProxy::Watch
{
    enum Kind { Listener, Socket, Timer, Wake };
    Kind kind = Socket;
    Route* route = nullptr;
    Connection* connection = nullptr;
    int side = 0;
};

struct ShapingProxy::Route
{
    sockaddr_in target{};
    int fd = -1;
    quint16 port = 0;
    Watch watch;
    std::atomic<qint64> bytes[2]{}; // [0] to the target, [1] to the client
};

// One direction of a connection: what was read from its source and waits
// for the link, what is on the link until its time comes, and what has
// arrived but is not yet written to the destination.
struct ShapingProxy::Pipe
{
    std::deque<QByteArray> waiting;
    std::deque<std::pair<TimePoint, QByteArray>> flight;
    std::deque<QByteArray> arrived;
    qint64 waitingBytes = 0, flightBytes = 0, arrivedBytes = 0;
    qint64 written = 0; // of arrived.front()
    bool ended = false; // the source has closed its side
    bool shut = false;  // and that was passed on
    bool inReady = false;
    qint64 queued() const { return waitingBytes + flightBytes + arrivedBytes; }
};

// fd[0] the client, fd[1] the target; pipe[i] reads fd[i] and writes the
// other one.
struct ShapingProxy::Connection
{
    Route* route = nullptr;
    int fd[2] = {-1, -1};
    Watch watch[2];
    Pipe pipe[2];
    quint32 watched[2] = {0, 0}; // 0: not in the epoll set
    bool connected = false;
    bool dead = false;
};

ShapingProxy::ShapingProxy(const Link& link)
    : link(link)
{
    if (link.bytesPerSecond <= 0)
        throw std::invalid_argument("shaping proxy: the rate must be positive");
}

ShapingProxy::~ShapingProxy()
{
    stop();
}

quint16 ShapingProxy::addRoute(const QHostAddress& target, quint16 targetPort)
{
    auto route = std::make_unique<Route>();
    route->target.sin_family = AF_INET;
    route->target.sin_port = htons(targetPort);
    route->target.sin_addr.s_addr = htonl(target.toIPv4Address());
    route->watch.kind = Watch::Listener;
    route->watch.route = route.get();
    route->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (route->fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(route->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(route->fd, 128) != 0 ||
        ::getsockname(route->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(route->fd);
        fail("listen");
    }
    route->port = ntohs(address.sin_port);
    routes.push_back(std::move(route));
    return routes.back()->port;
}

void ShapingProxy::start()
{
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd < 0 || timerFd < 0 || wakeFd < 0)
        fail("epoll");
    timerWatch = std::make_unique<Watch>();
    timerWatch->kind = Watch::Timer;
    wakeWatch = std::make_unique<Watch>();
    wakeWatch->kind = Watch::Wake;
    for (const auto& [fd, watch] :
         {std::pair{timerFd, timerWatch.get()}, {wakeFd, wakeWatch.get()}}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = watch;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            fail("epoll_ctl");
    }
    listening = false;
    if (!watchListeners(true))
        fail("epoll_ctl");
    for (Bucket& bucket : buckets)
        bucket.last = Clock::now();
    thread = std::thread(&ShapingProxy::loop, this);
}

void ShapingProxy::stop()
{
    if (thread.joinable()) {
        const quint64 one = 1;
        if (::write(wakeFd, &one, sizeof one) != sizeof one)
            std::terminate(); // the loop would never end
        thread.join();
    }
    for (const auto& c : connections)
        for (const int fd : c->fd)
            if (fd >= 0)
                ::close(fd);
    connections.clear();
    for (const auto& route : routes)
        if (route->fd >= 0)
            ::close(std::exchange(route->fd, -1));
    for (int* fd : {&epollFd, &timerFd, &wakeFd})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

ShapingProxy::Counts ShapingProxy::counts(int route) const
{
    const Route& r = *routes.at(size_t(route));
    return {r.bytes[0].load(), r.bytes[1].load()};
}

ShapingProxy::Counts ShapingProxy::total() const
{
    Counts sum;
    for (size_t i = 0; i < routes.size(); ++i) {
        sum.toTarget += counts(int(i)).toTarget;
        sum.toClient += counts(int(i)).toClient;
    }
    return sum;
}

void ShapingProxy::resetCounts()
{
    for (const auto& route : routes)
        for (auto& bytes : route->bytes)
            bytes = 0;
}

QString ShapingProxy::describe() const
{
    return QStringLiteral("%1 Mbit/s each way, %2 ms one way")
        .arg(link.bytesPerSecond * 8 / 1e6, 0, 'g', 4)
        .arg(double(link.delay.count()) / 1000.0, 0, 'g', 4);
}

qint64 ShapingProxy::queueCap() const
{
    return std::max<qint64>(MinQueueCap, qint64(2 * link.bytesPerSecond * seconds(link.delay)));
}

void ShapingProxy::loop()
{
    epoll_event events[64];
    while (!stopping) {
        const int n = ::epoll_wait(epollFd, events, 64, -1);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i)
            onEvent(*static_cast<Watch*>(events[i].data.ptr), events[i].events);
        settle(Clock::now());
    }
}

void ShapingProxy::onEvent(Watch& watch, quint32 events)
{
    switch (watch.kind) {
    case Watch::Listener:
        accept(*watch.route);
        return;
    case Watch::Timer: {
        quint64 expirations = 0;
        while (::read(timerFd, &expirations, sizeof expirations) > 0) {
        }
        return;
    }
    case Watch::Wake:
        stopping = true;
        return;
    case Watch::Socket:
        break;
    }
    Connection& c = *watch.connection;
    if (c.dead)
        return; // closed by an earlier event of this round
    if (watch.side == 1 && !c.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(c.fd[1], SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return close(c);
        c.connected = true;
    }
    if (events & EPOLLERR)
        return close(c);
    if (events & (EPOLLIN | EPOLLHUP))
        readFrom(c, watch.side);
}

bool ShapingProxy::watchListeners(bool on)
{
    if (listening == on)
        return true;
    bool ok = true;
    for (const auto& route : routes) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &route->watch;
        ok = ::epoll_ctl(epollFd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, route->fd, &event) == 0 && ok;
    }
    listening = on;
    return ok;
}

void ShapingProxy::accept(Route& route)
{
    for (;;) {
        const int fd = ::accept4(route.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        // Out of descriptors, the pending connection stays and the listener
        // stays readable: it is left alone until a connection has closed.
        if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
            watchListeners(false);
        if (fd < 0)
            return;
        auto c = std::make_unique<Connection>();
        c->route = &route;
        c->fd[0] = fd;
        c->fd[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        for (int side = 0; side < 2; ++side) {
            c->watch[side].connection = c.get();
            c->watch[side].side = side;
            setNoDelay(c->fd[side]);
        }
        if (c->fd[1] < 0)
            c->dead = true;
        else if (::connect(c->fd[1], reinterpret_cast<const sockaddr*>(&route.target),
                           sizeof route.target) == 0)
            c->connected = true;
        else if (errno != EINPROGRESS)
            c->dead = true;
        connections.push_back(std::move(c));
    }
}

void ShapingProxy::readFrom(Connection& c, int side)
{
    Pipe& p = c.pipe[side];
    char buffer[ChunkSize];
    while (!p.ended && p.queued() < queueCap()) {
        const ssize_t n = ::recv(c.fd[side], buffer, sizeof buffer, 0);
        if (n > 0) {
            // A copy of the exact size: many small reads must not each
            // hold a whole buffer.
            p.waiting.emplace_back(buffer, qsizetype(n));
            p.waitingBytes += n;
            if (!p.inReady) {
                buckets[side].ready.push_back(&p);
                p.inReady = true;
            }
        } else if (n == 0) {
            p.ended = true;
        } else if (errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                close(c);
            return;
        }
    }
}

void ShapingProxy::serve(Bucket& bucket, TimePoint now)
{
    const double rate = link.bytesPerSecond;
    const double depth = std::max(double(ChunkSize), rate * BurstSeconds);
    bucket.tokens = std::min(depth, bucket.tokens + rate * seconds(now - bucket.last));
    bucket.last = now;
    while (bucket.tokens > 0 && !bucket.ready.empty()) {
        Pipe* p = bucket.ready.front();
        bucket.ready.pop_front();
        QByteArray chunk = std::move(p->waiting.front());
        p->waiting.pop_front();
        p->waitingBytes -= chunk.size();
        p->flightBytes += chunk.size();
        bucket.tokens -= double(chunk.size());
        // It arrives once its last byte is through the link, plus the delay.
        const auto serialised = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.0, -bucket.tokens) / rate));
        p->flight.emplace_back(now + serialised + link.delay, std::move(chunk));
        if (p->waiting.empty())
            p->inReady = false;
        else
            bucket.ready.push_back(p);
    }
}

void ShapingProxy::flush(Connection& c, int side, TimePoint now)
{
    Pipe& p = c.pipe[side];
    while (!p.flight.empty() && p.flight.front().first <= now) {
        p.flightBytes -= p.flight.front().second.size();
        p.arrivedBytes += p.flight.front().second.size();
        p.arrived.push_back(std::move(p.flight.front().second));
        p.flight.pop_front();
    }
    const int to = c.fd[1 - side];
    if (side == 0 && !c.connected)
        return;
    while (!p.arrived.empty()) {
        const QByteArray& front = p.arrived.front();
        const ssize_t n = ::send(to, front.constData() + p.written,
                                 size_t(front.size() - p.written), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0)
            return close(c);
        p.written += n;
        p.arrivedBytes -= n;
        c.route->bytes[side] += n;
        if (p.written == front.size()) {
            p.arrived.pop_front();
            p.written = 0;
        }
    }
    if (p.ended && !p.shut && p.queued() == 0) {
        ::shutdown(to, SHUT_WR);
        p.shut = true;
    }
}

void ShapingProxy::close(Connection& c)
{
    c.dead = true; // the descriptors go in settle(), after this round's events
}

void ShapingProxy::watchFor(Connection& c, int side)
{
    quint32 wanted = 0;
    if (side == 1 && !c.connected) {
        wanted = EPOLLOUT;
    } else {
        const Pipe& in = c.pipe[side];
        if (!in.ended && in.queued() < queueCap())
            wanted |= EPOLLIN;
        if (!c.pipe[1 - side].arrived.empty())
            wanted |= EPOLLOUT;
    }
    if (wanted == c.watched[side])
        return;
    // A descriptor that waits for nothing leaves the set: epoll reports a
    // hang-up whatever it was asked, and the loop would spin on it.
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = &c.watch[side];
    const int op = c.watched[side] == 0 ? EPOLL_CTL_ADD
                   : wanted == 0        ? EPOLL_CTL_DEL
                                        : EPOLL_CTL_MOD;
    if (::epoll_ctl(epollFd, op, c.fd[side], &event) != 0)
        return close(c);
    c.watched[side] = wanted;
}

void ShapingProxy::settle(TimePoint now)
{
    for (Bucket& bucket : buckets)
        serve(bucket, now);
    for (const auto& c : connections)
        for (int side = 0; side < 2 && !c->dead; ++side)
            flush(*c, side, now);
    for (auto it = connections.begin(); it != connections.end();) {
        Connection& c = **it;
        if (c.pipe[0].shut && c.pipe[1].shut)
            c.dead = true;
        for (int side = 0; side < 2 && !c.dead; ++side)
            watchFor(c, side);
        if (!c.dead) {
            ++it;
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            auto& ready = buckets[side].ready;
            ready.erase(std::remove(ready.begin(), ready.end(), &c.pipe[side]), ready.end());
            if (c.fd[side] >= 0)
                ::close(c.fd[side]); // which also takes it out of the epoll set
        }
        it = connections.erase(it);
        watchListeners(true);
    }
    armTimer(now);
}

void ShapingProxy::armTimer(TimePoint now)
{
    TimePoint next = TimePoint::max();
    for (const auto& c : connections)
        for (int side = 0; side < 2; ++side)
            // Arrivals for a target not yet connected wait for the connection.
            if (!c->pipe[side].flight.empty() && (side == 1 || c->connected))
                next = std::min(next, c->pipe[side].flight.front().first);
    for (const Bucket& bucket : buckets)
        if (!bucket.ready.empty())
            next = std::min(
                next, now +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              std::max(0.0, -bucket.tokens) / link.bytesPerSecond)) +
                          std::chrono::microseconds(10));
    itimerspec deadline{};
    if (next != TimePoint::max()) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
        deadline.it_value.tv_sec = time_t(ns / 1000000000);
        deadline.it_value.tv_nsec = long(ns % 1000000000);
        if (deadline.it_value.tv_sec == 0 && deadline.it_value.tv_nsec == 0)
            deadline.it_value.tv_nsec = 1; // zero would disarm it
    }
    ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &deadline, nullptr);
}
