/*
 * Keeps no table of its own: the shared access object's children serve as the cache, searched by
 * an object name built from the server's address.
 */
#include "download/MirrorNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QUrl>

QNetworkAccessManager* MirrorNetwork::managerFor(QNetworkAccessManager* shared,
                                                 const QUrl& mirrorUrl)
{
    // A port left out counts as -1, so a host written with :443 and without it gets two objects.
    const QString key = QStringLiteral("mirror network %1://%2:%3")
                            .arg(mirrorUrl.scheme().toLower(), mirrorUrl.host().toLower())
                            .arg(mirrorUrl.port(-1));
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
