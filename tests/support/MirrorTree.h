#pragma once

#include "FaultyHttpServer.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>

// A published version served by a FaultyHttpServer, each answer turned into
// whatever fault a test wants: the hostile mirrors of the end-to-end runs.
namespace mirrortree {

// The files of `version` below the published tree `root`, by the path a
// mirror is asked for ("/2/client_macosx.ini", "/2/client/readme.txt").
QMap<QString, QByteArray> publishedFiles(const QString& root, int version);

// Serves every file as `turn` makes its answer from its path and bytes.
void serve(FaultyHttpServer& server, const QMap<QString, QByteArray>& files,
           const std::function<FaultyHttpServer::Route(const QString&, const QByteArray&)>& turn);

} // namespace mirrortree
