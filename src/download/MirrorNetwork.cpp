#include "download/MirrorNetwork.h"

#include "download/Mirrors.h"
#include "download/ServerConnections.h"

#include <QHostAddress>
#include <QHostInfo>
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
    QObject::connect(mirrors, &Mirrors::mirrorRemoved, mirrors, [mirrors](const QString& url) {
        QStringList hostsLeft;
        for (const FTPSiteAccessData& left : mirrors->getMirrorList()) {
            if (sameServer(QUrl(left.url), QUrl(url)))
                return;
            hostsLeft << QUrl(left.url).host();
        }
        cutOff(QUrl(url), hostsLeft);
    });
}

namespace {

QList<QHostAddress> addressesOf(const QString& host)
{
    const QHostAddress literal(host);
    return literal.isNull() ? QHostInfo::fromName(host).addresses() : QList<QHostAddress>{literal};
}

} // namespace

void MirrorNetwork::cutOff(const QUrl& mirrorUrl, const QStringList& hostsLeft)
{
    const QString host = mirrorUrl.host();
    const QString scheme = mirrorUrl.scheme().toLower();
    // Only the web's schemes have connections of the toolkit's HTTP thread.
    if (host.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    const int port = mirrorUrl.port(scheme == QLatin1String("https") ? 443 : 80);
    QThreadPool::globalInstance()->start([host, port, hostsLeft] {
        QList<QHostAddress> addresses = addressesOf(host);
        // An address another mirror's name leads to as well (one server
        // under several names) is that mirror's too, and stays.
        for (const QString& other : hostsLeft)
            for (const QHostAddress& shared : addressesOf(other))
                addresses.removeAll(shared);
        if (!addresses.isEmpty())
            ServerConnections::shutDown(addresses, quint16(port));
    });
}
