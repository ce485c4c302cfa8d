#pragma once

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
};
