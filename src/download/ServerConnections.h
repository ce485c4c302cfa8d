#pragma once

#include <QHostAddress>
#include <QList>

// The process's own TCP connections to one server, found by their peer
// address among every open descriptor, and shut down (never closed: the
// descriptors stay the toolkit's, whose reads then end). This is the only
// way to stop the toolkit's HTTP thread reading a header section that a
// server never ends: that thread reads it a byte at a time for as long as
// bytes come, and nothing sent to it through its event loop arrives
// meanwhile.
class ServerConnections
{
public:
    ServerConnections() = delete;

    // Shuts down every connection whose peer is one of `addresses` at
    // `port`; the number shut down. Nothing where the system cannot list
    // its descriptors.
    static int shutDown(const QList<QHostAddress>& addresses, quint16 port);
};
