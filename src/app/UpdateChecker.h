#pragma once

#include "app/Configuration.h"

#include <QByteArray>
#include <QString>

// Asks the version server for the latest client version of every channel:
// one UDP datagram each way, done synchronously. The reply's fields are kept
// as the server sent them; the caller decides which one it needs and parses
// it.
class UpdateChecker
{
public:
    explicit UpdateChecker(const QString& host = Configuration::defaultVersionServerHost(),
                           quint16 port = Configuration::DefaultVersionServerPort,
                           int timeoutMs = Configuration::DefaultVersionQueryTimeoutMs);

    // True when the server answered; the getters then hold its fields
    // (a field the reply lacks stays empty).
    bool checkUpdate();

    // A descriptor that, once readable, ends the wait for the reply (a
    // signal waiting to be delivered); -1 for none. Nothing is read from it.
    void setInterruptDescriptor(int fd) { interruptFd = fd; }
    // Whether the last checkUpdate() ended because of it.
    bool wasInterrupted() const { return interrupted; }

    QByteArray getClientStableVersion() const { return stableVersion; }
    QByteArray getClientBetaVersion() const { return betaVersion; }
    QByteArray getClientAlphaVersion() const { return alphaVersion; }

    // The server never sends more than this; longer replies are cut.
    static constexpr int MaxReplyLength = 31;

    // Takes the fields out of a datagram as it arrived: only its first
    // MaxReplyLength bytes count, and of those only the ones before a NUL.
    void parseReply(const QByteArray& datagram);

private:
    bool readFromServer();

    QByteArray stableVersion;
    QByteArray betaVersion;
    QByteArray alphaVersion;

    QByteArray host;
    quint16 port;
    int timeoutMs;
    int interruptFd = -1;
    bool interrupted = false;
};
