#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A server on a loopback port that answers every request with a status line
// and then header lines, as fast as the client takes them, for ever. It runs
// on a thread of its own, so that it floods at full speed whatever the test's
// event loop does.
class HeaderFlood
{
public:
    HeaderFlood();
    ~HeaderFlood();
    HeaderFlood(const HeaderFlood&) = delete;
    HeaderFlood& operator=(const HeaderFlood&) = delete;

    bool isValid() const { return listener >= 0; }
    // "http://127.0.0.1:PORT".
    QString baseUrl() const;
    // Header bytes sent so far, on all connections.
    qint64 bytesSent() const { return sent.load(); }
    // Connections the client has shut down or closed.
    int connectionsEnded() const { return ended.load(); }

private:
    void serve();

    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> sent{0};
    std::atomic<int> ended{0};
    std::thread thread;
};
