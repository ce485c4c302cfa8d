#include "download/MirrorNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QUrl>
#include <QVariant>

QNetworkAccessManager* MirrorNetwork::managerFor(QNetworkAccessManager* shared,
                                                 const QUrl& mirrorUrl)
{
    const QString server = QStringLiteral("mirror network %1://%2:%3")
                               .arg(mirrorUrl.scheme().toLower(), mirrorUrl.host().toLower())
                               .arg(mirrorUrl.port(-1));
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
