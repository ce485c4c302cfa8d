#include "app/UpdateChecker.h"

#include "filesystem/FileDescriptor.h"

#include <chrono>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UpdateChecker::UpdateChecker(const QString& host, quint16 port, int timeoutMs)
    : host(host.toLocal8Bit())
    , port(port)
    , timeoutMs(timeoutMs)
{}

bool UpdateChecker::checkUpdate()
{
    interrupted = false;
    return readFromServer();
}

bool UpdateChecker::readFromServer()
{
    FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.isValid())
        return false;

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    if (!addresses->ai_addr || addresses->ai_addrlen < sizeof(sockaddr_in))
        return false;

    sockaddr_in server;
    std::memcpy(&server, addresses->ai_addr, sizeof server);
    server.sin_port = htons(port);

    static const char request[2] = {'2', '\0'};
    const ssize_t sent = ::sendto(sock.get(), request, sizeof request, 0,
                                  reinterpret_cast<const sockaddr*>(&server), sizeof server);
    if (sent <= 0)
        return false;

    // One bounded wait in total: datagrams from strangers do not extend it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0)
            return false;

        pollfd waitFor[2] = {{sock.get(), POLLIN, 0}, {interruptFd, POLLIN, 0}};
        const int ready = ::poll(waitFor, interruptFd >= 0 ? 2 : 1, static_cast<int>(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (interruptFd >= 0 && waitFor[1].revents != 0) {
            interrupted = true;
            return false;
        }
        if (ready == 0)
            continue; // the deadline check above ends the wait

        // A datagram longer than the buffer is cut by the kernel, which is
        // exactly the server's length limit.
        char buffer[MaxReplyLength];
        sockaddr_in sender;
        socklen_t senderLength = sizeof sender;
        const ssize_t received = ::recvfrom(sock.get(), buffer, MaxReplyLength, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        if (senderLength < sizeof sender || sender.sin_family != AF_INET ||
            sender.sin_addr.s_addr != server.sin_addr.s_addr || sender.sin_port != server.sin_port)
            continue;

        parseReply(QByteArray(buffer, received));
        return true;
    }
}

void UpdateChecker::parseReply(const QByteArray& datagram)
{
    QByteArray reply = datagram.left(MaxReplyLength);
    const qsizetype nul = reply.indexOf('\0');
    if (nul >= 0)
        reply.truncate(nul);

    // Empty pieces take no slot, so "1.2,,1.4" gives stable 1.2, beta 1.4 and an empty alpha.
    // Stopping at three keeps the index inside the array when the reply has more fields.
    QByteArray fields[3];
    int count = 0;
    for (const QByteArray& field : reply.split(',')) {
        if (field.isEmpty())
            continue;
        fields[count++] = field;
        if (count == 3)
            break;
    }
    stableVersion = fields[0];
    betaVersion = fields[1];
    alphaVersion = fields[2];
}
