#pragma once

class QNetworkAccessManager;
class QUrl;

// One network access object per mirror server, made like the run's shared
// one (the same proxy) and owned by it, so that it goes with it.
//
// The toolkit runs all HTTP of one access object on one thread of its own.
// A server that floods a transfer there (a header section without end,
// which the toolkit reads a byte at a time) keeps that thread busy and
// stalls every other transfer on it, until they all time out and honest
// mirrors are charged for it. With an access object per server, a server
// can stall only its own transfers.
class MirrorNetwork
{
public:
    // The access object for the server of `mirrorUrl` (scheme, host and
    // port), made on first use.
    static QNetworkAccessManager* managerFor(QNetworkAccessManager* shared, const QUrl& mirrorUrl);
};
