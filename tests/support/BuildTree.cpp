#include "BuildTree.h"

#include <QFileInfo>

namespace BuildTree {

QString updateCli()
{
    return QStringLiteral(UPDATER_CLI_PROGRAM);
}

QString windowedUpdater()
{
    return QFileInfo(updateCli()).path() + QStringLiteral("/update");
}

QString updatePublish()
{
    return QStringLiteral(UPDATER_PUBLISH_PROGRAM);
}

QString updateServer()
{
    return QStringLiteral(UPDATER_SERVER_PROGRAM);
}

QString fsRecorder()
{
    return QStringLiteral(UPDATER_FS_RECORDER);
}

} // namespace BuildTree
