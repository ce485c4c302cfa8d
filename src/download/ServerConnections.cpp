#include "download/ServerConnections.h"

#include <cstdlib>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

bool isPeer(int fd, const QList<QHostAddress>& addresses, quint16 port)
{
    struct stat status;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return false;
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
        return false;
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
    const quint16 peerPort =
        ntohs(peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&peer)->sin_port
                                        : reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    if (peerPort != port)
        return false;
    for (const QHostAddress& wanted : addresses)
        if (address.isEqual(wanted, QHostAddress::TolerantConversion))
            return true;
    return false;
}

} // namespace

int ServerConnections::shutDown(const QList<QHostAddress>& addresses, quint16 port)
{
    // /dev/fd lists this process's descriptors (on Linux through /proc).
    DIR* dir = ::opendir("/dev/fd");
    if (!dir)
        return 0;
    const int own = ::dirfd(dir);
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        if (isPeer(int(fd), addresses, port) && ::shutdown(int(fd), SHUT_RDWR) == 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}
