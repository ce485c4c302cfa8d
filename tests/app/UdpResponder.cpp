/*
 * Answers UDP requests on the loopback address from a worker thread. The constructor opens a
 * server socket, a decoy socket and a stop pipe, and then starts serve(), which waits on the
 * server socket and the pipe together. Each request is stored under the mutex, from where the test
 * thread reads it, and is then answered as the given behaviour says. The destructor wakes the
 * thread through the pipe and joins it before it closes the descriptors.
 */
#include "UdpResponder.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binding to port 0 lets the system choose a free port, which getsockname() then reads back.
// Returns -1 on failure, with nothing left open.
int boundLoopbackSocket(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    if (port)
        *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

UdpResponder::UdpResponder(Behaviour behaviour)
    : behaviour(std::move(behaviour))
{
    quint16 boundPort = 0;
    serverSocket = boundLoopbackSocket(&boundPort);
    decoySocket = boundLoopbackSocket(nullptr);
    if (serverSocket < 0 || decoySocket < 0 || ::pipe2(stopPipe, O_CLOEXEC) != 0)
        return;
    // Set only once both sockets and the pipe exist, so isListening() stays false after a partial
    // setup. The destructor still closes whatever was opened.
    listenPort = boundPort;
    worker = std::thread([this] { serve(); });
}

UdpResponder::~UdpResponder()
{
    if (worker.joinable()) {
        const char stop = 's';
        while (::write(stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        // The thread must have ended before the descriptors are closed, or it could poll a number
        // that has been closed or reused.
        worker.join();
    }
    for (int fd : {serverSocket, decoySocket, stopPipe[0], stopPipe[1]})
        if (fd >= 0)
            ::close(fd);
}

int UdpResponder::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

QList<QByteArray> UdpResponder::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

void UdpResponder::serve()
{
    for (;;) {
        pollfd waitFor[2];
        waitFor[0] = {serverSocket, POLLIN, 0};
        waitFor[1] = {stopPipe[0], POLLIN, 0};
        if (::poll(waitFor, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the request, so a stop wins when both are ready.
        if (waitFor[1].revents != 0)
            return;
        if (!(waitFor[0].revents & POLLIN))
            continue;

        char buffer[2048];
        sockaddr_in client;
        socklen_t clientLength = sizeof client;
        const ssize_t got = ::recvfrom(serverSocket, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&client), &clientLength);
        if (got < 0)
            continue;
        {
            // Stored before any answer goes out, so a client that has its reply already finds its
            // request in requests(). The lock is released before sending.
            std::lock_guard<std::mutex> lock(mutex);
            received.append(QByteArray(buffer, static_cast<qsizetype>(got)));
        }
        const auto sendTo = [&](int fd, const QByteArray& bytes) {
            ::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                     reinterpret_cast<const sockaddr*>(&client), clientLength);
        };
        if (behaviour.decoy)
            sendTo(decoySocket, *behaviour.decoy);
        if (behaviour.reply)
            sendTo(serverSocket, *behaviour.reply);
    }
}
