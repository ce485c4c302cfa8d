#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

// A version server stand-in on 127.0.0.1, on a port the system picks. It
// records every request and answers each with a fixed reply, or stays
// silent. Optionally it first sends a decoy datagram to the client from a
// second socket (same address, other port), which the client must ignore.
class UdpResponder
{
public:
    struct Behaviour
    {
        std::optional<QByteArray> reply; // nullopt: never answer
        std::optional<QByteArray> decoy; // sent before the reply, from another port
    };

    explicit UdpResponder(Behaviour behaviour);
    ~UdpResponder();
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    // False when a socket could not be set up; the port is then 0.
    bool isListening() const { return listenPort != 0; }
    quint16 port() const { return listenPort; }

    int requestCount() const;
    QList<QByteArray> requests() const;

private:
    void serve();

    Behaviour behaviour;
    int serverSocket = -1;
    int decoySocket = -1;
    int stopPipe[2] = {-1, -1};
    quint16 listenPort = 0;

    mutable std::mutex mutex;
    QList<QByteArray> received;
    std::thread worker;
};
