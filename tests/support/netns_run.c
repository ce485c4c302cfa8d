/* Runs a test program in a network namespace of its own, with only its
 * loopback interface, up: for the tests that serve the version protocol's
 * fixed port, so that no other program on the machine holding that port
 * can fail them or answer them. Needs the right to make namespaces (root);
 * without it the program runs as it is, and CTest's lock on the port keeps
 * the suite's own runs apart. */
#define _GNU_SOURCE
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static int loopbackUp(void)
{
    struct ifreq request;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int ok;
    if (fd < 0)
        return 0;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    if (unshare(CLONE_NEWNET) == 0) {
        if (!loopbackUp()) {
            perror("netns-run: bringing up the loopback interface");
            return 2;
        }
    } else if (errno != EPERM) {
        perror("netns-run: unshare");
        return 2;
    }
    execv(argv[1], argv + 1);
    perror("netns-run: exec");
    return 127;
}
