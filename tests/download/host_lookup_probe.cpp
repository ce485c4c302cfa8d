// Looks names up with HostLookup where the only name server never answers:
// run by TestHostLookup in namespaces of its own (network and mounts), with
// /etc/resolv.conf naming 127.0.0.1, where this program keeps a socket that
// takes every query and answers none. Prints what it found and how long it
// took: "<milliseconds> <first> <second>", each name's addresses or "none"
// for a lookup that did not end in time.
#include "download/HostLookup.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

int silentNameServer()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

QByteArray describe(const std::optional<QList<QHostAddress>>& found)
{
    if (!found)
        return "none";
    QStringList texts;
    for (const QHostAddress& address : *found)
        texts << address.toString();
    return texts.join(QLatin1Char(',')).toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!loopbackUp() || silentNameServer() < 0) {
        std::perror("host-lookup-probe: setting up");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const auto found = HostLookup::lookUp(
        {QStringLiteral("mirror.voxharbor.example"), QStringLiteral("127.0.0.1")}, 500);
    std::printf("%lld %s %s\n", static_cast<long long>(clock.elapsed()),
                describe(found[0]).constData(), describe(found[1]).constData());
    return 0;
}
