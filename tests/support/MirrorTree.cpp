/*
 * Reads a published version into a map from request path to bytes, which serve() then turns into
 * one route per file.
 */
#include "MirrorTree.h"

#include "TreeBuilder.h"

#include <QDir>
#include <QDirIterator>

namespace mirrortree {

QMap<QString, QByteArray> publishedFiles(const QString& root, int version)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root + QLatin1Char('/') + QString::number(version), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting off only the root keeps the slash and the version: "/srv/pub/2/client/a.txt"
        // below "/srv/pub" becomes "/2/client/a.txt".
        files.insert(path.mid(root.size()), treebuilder::readFile(path));
    }
    return files;
}

void serve(FaultyHttpServer& server, const QMap<QString, QByteArray>& files,
           const std::function<FaultyHttpServer::Route(const QString&, const QByteArray&)>& turn)
{
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        server.setRoute(file.key(), turn(file.key(), file.value()));
}

} // namespace mirrortree
