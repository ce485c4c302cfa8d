#include "app/SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};
} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : SignalWatcher({SIGINT, SIGTERM}, parent)
{}

SignalWatcher::SignalWatcher(const QList<int>& signalNumbers, QObject* parent)
    : QObject(parent)
    , watched(signalNumbers)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = QStringLiteral("cannot create the signal pipe: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::onReadable);
    struct sigaction action = {};
    action.sa_handler = &SignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : std::as_const(watched)) {
        if (::sigaction(number, &action, nullptr) != 0) {
            error = QStringLiteral("cannot install a signal handler: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    }
    watching = true;
}

SignalWatcher::~SignalWatcher()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : std::as_const(watched))
        ::sigaction(number, &action, nullptr);
    for (int& fd : pipeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int SignalWatcher::descriptor()
{
    return pipeFds[0];
}

void SignalWatcher::handle(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the signal: enough of them are queued already.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

void SignalWatcher::onReadable()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], bytes, sizeof bytes);
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            emit received(bytes[i]);
    }
}
