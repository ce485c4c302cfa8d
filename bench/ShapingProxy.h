#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

// A slow link on loopback: any number of routes, each a listening port on
// 127.0.0.1 that the system picks and that forwards every connection to one
// target, and all of them behind one shared link. The link has a rate in
// each direction (a token bucket whose bytes go round-robin, a chunk of at
// most 16 KiB at a time, to the connections that wait) and a one-way delay:
// every chunk reaches the other side `delay` after the bucket let it go.
// The bytes delivered are counted in each direction, per route and in all.
//
// One thread of its own runs an epoll loop with a timer for the next chunk
// due, so nothing spins. Each direction of a connection holds at most
// max(256 KiB, twice the bytes the link carries in one delay) before it
// stops reading its source. An end-of-stream is passed on once everything
// before it has been delivered (a half-close); an error on either side
// closes both at once.
//
// TCP itself is not modelled (no slow start, no loss): the connections to
// and from the proxy are on loopback and take what the queues accept.
class ShapingProxy
{
public:
    struct Link
    {
        double bytesPerSecond = 50e6 / 8;
        std::chrono::microseconds delay{20000};
    };
    struct Counts
    {
        qint64 toTarget = 0;
        qint64 toClient = 0;
    };

    explicit ShapingProxy(const Link& link);
    ~ShapingProxy();
    ShapingProxy(const ShapingProxy&) = delete;
    ShapingProxy& operator=(const ShapingProxy&) = delete;

    // Before start(): a new route to `target`; returns the port it listens
    // on. Throws std::runtime_error when no port can be had.
    quint16 addRoute(const QHostAddress& target, quint16 targetPort);
    void start();
    void stop();

    Counts counts(int route) const;
    Counts total() const;
    // Between runs, with no connection open.
    void resetCounts();

    // The link's rate and delay in words, e.g. "50 Mbit/s, 20 ms one way".
    QString describe() const;

private:
    struct Connection;
    struct Pipe;
    struct Route;
    struct Watch;
    struct Bucket
    {
        double tokens = 0;
        std::chrono::steady_clock::time_point last;
        std::deque<Pipe*> ready;
    };
    using TimePoint = std::chrono::steady_clock::time_point;

    void loop();
    void accept(Route& route);
    bool watchListeners(bool on);
    void onEvent(Watch& watch, quint32 events);
    void readFrom(Connection& c, int side);
    void flush(Connection& c, int side, TimePoint now);
    void serve(Bucket& bucket, TimePoint now);
    void settle(TimePoint now);
    void watchFor(Connection& c, int side);
    void close(Connection& c);
    void armTimer(TimePoint now);
    qint64 queueCap() const;

    const Link link;
    std::vector<std::unique_ptr<Route>> routes;
    std::vector<std::unique_ptr<Connection>> connections;
    Bucket buckets[2]; // [0] towards the targets, [1] towards the clients
    int epollFd = -1;
    int timerFd = -1;
    int wakeFd = -1;
    std::unique_ptr<Watch> timerWatch, wakeWatch;
    std::thread thread;
    bool stopping = false;
    bool listening = true;
};
