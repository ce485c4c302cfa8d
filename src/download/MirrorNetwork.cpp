#include "download/MirrorNetwork.h"

#include "download/HostLookup.h"
#include "download/Mirrors.h"
#include "download/ServerConnections.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>

namespace {

QString serverOf(const QUrl& mirrorUrl)
{
    return QStringLiteral("%1://%2:%3")
        .arg(mirrorUrl.scheme().toLower(), mirrorUrl.host().toLower())
        .arg(mirrorUrl.port(-1));
}

} // namespace

QNetworkAccessManager* MirrorNetwork::managerFor(QNetworkAccessManager* shared,
                                                 const QUrl& mirrorUrl)
{
    const QString server = QStringLiteral("mirror network ") + serverOf(mirrorUrl);
    // The turn is kept on the shared object, so that it goes with it.
    const QByteArray turnProperty = server.toUtf8();
    const int turn = (shared->property(turnProperty.constData()).toInt() + 1) % ManagersPerServer;
    shared->setProperty(turnProperty.constData(), turn);
    const QString key = server + QStringLiteral(" #%1").arg(turn);
    auto* manager = shared->findChild<QNetworkAccessManager*>(key, Qt::FindDirectChildrenOnly);
    if (!manager) {
        manager = new QNetworkAccessManager(shared);
        manager->setObjectName(key);
    }
    // The shared object's proxy is the one the user configured.
    if (manager->proxy() != shared->proxy())
        manager->setProxy(shared->proxy());
    return manager;
}

bool MirrorNetwork::sameServer(const QUrl& a, const QUrl& b)
{
    return serverOf(a) == serverOf(b);
}

void MirrorNetwork::watch(Mirrors* mirrors)
{
    QObject::connect(mirrors, &Mirrors::mirrorRetired, mirrors, [mirrors](const QString& url) {
        QList<QUrl> left;
        for (const FTPSiteAccessData& mirror : mirrors->getMirrorList()) {
            if (sameServer(QUrl(mirror.url), QUrl(url)))
                return;
            left << QUrl(mirror.url);
        }
        cutOff(QUrl(url), left);
    });
}

namespace {

int webPort(const QUrl& url)
{
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

} // namespace

void MirrorNetwork::cutOff(const QUrl& mirrorUrl, const QList<QUrl>& mirrorsLeft)
{
    const QString host = mirrorUrl.host();
    const QString scheme = mirrorUrl.scheme().toLower();
    // Only the web's schemes have connections of the toolkit's HTTP thread.
    if (host.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    const int port = webPort(mirrorUrl);
    // Only a mirror at the same port can be the same server under another
    // name; the connections to any other port are not touched anyway.
    QStringList hostsLeft;
    for (const QUrl& left : mirrorsLeft)
        if (webPort(left) == port && !hostsLeft.contains(left.host()))
            hostsLeft << left.host();
    QThreadPool::globalInstance()->start([host, port, hostsLeft] {
        const auto found = HostLookup::lookUp(QStringList{host} + hostsLeft, CutOffLookupMs);
        // A name not looked up in time leaves the connections as they are:
        // its addresses, or the ones it shares with the struck-off server,
        // are not known.
        for (const auto& addresses : found)
            if (!addresses)
                return;
        QList<QHostAddress> addresses = *found.first();
        // An address another mirror's name leads to as well (one server
        // under several names) is that mirror's too, and stays.
        for (qsizetype i = 1; i < found.size(); ++i)
            for (const QHostAddress& shared : *found[i])
                addresses.removeAll(shared);
        if (!addresses.isEmpty())
            ServerConnections::shutDown(addresses, quint16(port));
    });
}
