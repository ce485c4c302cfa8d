#include "download/HostLookup.h"

#include <QDeadlineTimer>
#include <QUrl>

#include <cstring>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace {

// One lookup handed to the resolver: everything it reads or writes, in one
// block, so that a lookup still under way at the deadline can be left to it.
struct Request
{
    QByteArray name;
    addrinfo hints{};
    gaicb block{};
};

QList<QHostAddress> addressesIn(const addrinfo* list)
{
    QList<QHostAddress> addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !addresses.contains(address))
            addresses.append(address);
    }
    return addresses;
}

} // namespace

#if defined(__GLIBC__)

QList<std::optional<QList<QHostAddress>>> HostLookup::lookUp(const QStringList& names,
                                                             int timeoutMs)
{
    QList<std::optional<QList<QHostAddress>>> results(names.size());
    std::vector<Request*> requests(size_t(names.size()), nullptr);
    std::vector<gaicb*> queued;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QHostAddress literal(names[i]);
        if (!literal.isNull()) {
            results[i] = QList<QHostAddress>{literal};
            continue;
        }
        auto* request = new Request;
        request->name = QUrl::toAce(names[i]);
        request->hints.ai_family = AF_UNSPEC;
        request->hints.ai_socktype = SOCK_STREAM;
        request->block.ar_name = request->name.constData();
        request->block.ar_request = &request->hints;
        requests[size_t(i)] = request;
        queued.push_back(&request->block);
    }
    if (!queued.empty())
        getaddrinfo_a(GAI_NOWAIT, queued.data(), int(queued.size()), nullptr);

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        std::vector<const gaicb*> pending;
        for (const gaicb* block : queued)
            if (gai_error(const_cast<gaicb*>(block)) == EAI_INPROGRESS)
                pending.push_back(block);
        const qint64 left = deadline.remainingTime();
        if (pending.empty() || left <= 0)
            break;
        const timespec wait{time_t(left / 1000), long(left % 1000) * 1000000};
        gai_suspend(pending.data(), int(pending.size()), &wait);
    }

    for (qsizetype i = 0; i < names.size(); ++i) {
        Request* request = requests[size_t(i)];
        if (!request)
            continue;
        if (gai_error(&request->block) == EAI_INPROGRESS &&
            gai_cancel(&request->block) == EAI_NOTCANCELED)
            continue; // The resolver still writes into it: left to it.
        if (gai_error(&request->block) == 0) {
            results[i] = addressesIn(request->block.ar_result);
            freeaddrinfo(request->block.ar_result);
        } else if (gai_error(&request->block) != EAI_CANCELED) {
            results[i] = QList<QHostAddress>();
        }
        delete request;
    }
    return results;
}

#else

// Without the C library's asynchronous lookups (Mac OS X has none of that
// form) the names are looked up one after another, without a deadline.
QList<std::optional<QList<QHostAddress>>> HostLookup::lookUp(const QStringList& names, int)
{
    QList<std::optional<QList<QHostAddress>>> results;
    for (const QString& name : names) {
        const QHostAddress literal(name);
        if (!literal.isNull()) {
            results.append(QList<QHostAddress>{literal});
            continue;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(QUrl::toAce(name).constData(), nullptr, &hints, &list) != 0) {
            results.append(QList<QHostAddress>());
            continue;
        }
        results.append(addressesIn(list));
        freeaddrinfo(list);
    }
    return results;
}

#endif
