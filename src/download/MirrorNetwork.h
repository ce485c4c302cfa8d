#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class Mirrors;
class QNetworkAccessManager;
class QUrl;

// Network access objects per mirror server, made like the run's shared one
// (the same proxy) and owned by it, so that they go with it.
//
// The toolkit runs all HTTP of one access object on one thread of its own.
// A server that floods a transfer there (a header section without end,
// which the toolkit reads a byte at a time) keeps that thread busy and
// stalls every other transfer on it, until they all time out and honest
// mirrors are charged for it. With access objects of its own, a server can
// stall only its own transfers.
//
// Such a flood outlasts its transfers' time-outs: the thread reads on,
// holding what it read, and an access object waits for its thread when it
// goes. So a server that no mirror of the run uses any more has its
// connections shut down under the toolkit (ServerConnections).
//
// A server has as many of them as it has transfers at once, taken in turn:
// its transfers are then read on as many threads, which on a machine whose
// cores are all busy is what gets them their share of the machine.
class MirrorNetwork
{
public:
    static constexpr int ManagersPerServer = 3;
    // The next access object in turn for the server of `mirrorUrl`
    // (scheme, host and port), made on first use.
    static QNetworkAccessManager* managerFor(QNetworkAccessManager* shared, const QUrl& mirrorUrl);

    // Whether two mirror URLs name the same server (scheme, host, port).
    static bool sameServer(const QUrl& a, const QUrl& b);
    // Once a mirror has left `mirrors` and its last transfer has ended
    // (Mirrors::mirrorRetired), and no mirror left there is on its server,
    // that server's connections are cut off (cutOff()): never under a
    // transfer of the run, whose body, when the server gave no length,
    // would seem to end there.
    static void watch(Mirrors* mirrors);
    // Shuts down this process's connections to the server of `mirrorUrl`,
    // in the background (its name is looked up there): a flood on them
    // then ends for the toolkit's HTTP thread, whose memory stops growing
    // and which no longer holds up the access object's deletion. Only for
    // a server no mirror of the run uses any more: every transfer on it
    // ends. An address that a mirror of `mirrorsLeft` (those still in use)
    // at the same port also leads to is kept: one server under two names.
    // Through a proxy nothing matches, and nothing is cut. The names are
    // looked up within CutOffLookupMs (HostLookup); when one of them is not
    // known by then, nothing is cut, and the process's exit never waits
    // longer for it.
    static constexpr int CutOffLookupMs = 500;
    static void cutOff(const QUrl& mirrorUrl, const QList<QUrl>& mirrorsLeft = {});
};
