#include "HeaderFlood.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

HeaderFlood::HeaderFlood()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves the port at zero, so the kernel picks a free one and getsockname() tells
    // which. A failure at any step leaves listener at -1 and no thread running.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        listener = -1;
        return;
    }
    port = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
}

HeaderFlood::~HeaderFlood()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

QString HeaderFlood::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// One thread for every connection: accept, take the request, then write
// header lines to every connection that can take more, until stopped.
void HeaderFlood::serve()
{
    const QByteArray line = "X-Padding: " + QByteArray(1000, 'x') + "\r\n";
    std::vector<int> clients;
    while (!stopping) {
        std::vector<pollfd> polled{{listener, POLLIN, 0}};
        for (int client : clients)
            polled.push_back({client, POLLOUT | POLLRDHUP, 0});
        if (::poll(polled.data(), polled.size(), 50) <= 0)
            continue;
        std::vector<int> open;
        if (polled[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Little in flight, so that the reader has little left to
                // work through once the flood stops.
                const int sendBuffer = 64 * 1024;
                ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
                char request[4096];
                // The request's contents do not matter.
                (void)::recv(client, request, sizeof request, 0);
                const QByteArray status = "HTTP/1.1 200 OK\r\n";
                (void)::send(client, status.constData(), size_t(status.size()), MSG_NOSIGNAL);
                open.push_back(client);
            }
        }
        for (size_t i = 1; i < polled.size(); ++i) {
            const int client = polled[i].fd;
            // The client's end of the connection shut down or gone.
            if (polled[i].revents & (POLLERR | POLLHUP | POLLRDHUP)) {
                ::close(client);
                ++ended;
                continue;
            }
            if (polled[i].revents & POLLOUT) {
                const ssize_t written = ::send(client, line.constData(), size_t(line.size()),
                                               MSG_NOSIGNAL | MSG_DONTWAIT);
                if (written < 0 && errno != EAGAIN) {
                    ::close(client);
                    ++ended;
                    continue;
                }
                if (written > 0)
                    sent += written;
            }
            open.push_back(client);
        }
        clients = open;
    }
    for (int client : clients)
        ::close(client);
}
