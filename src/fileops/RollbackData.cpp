#include "fileops/RollbackData.h"

#include "fileops/LinkSafeFileOps.h"

#include <QObject>

RollbackData::RollbackData(Operation operation, const QString& path)
    : path(path)
    , operation(operation)
{}

RollbackData::RollbackData(Operation operation, const QString& previousPath, const QString& path)
    : path(path)
    , previousPath(previousPath)
    , operation(operation)
{}

bool RollbackData::rollback(QObject* messageTarget) const
{
    switch (operation) {
    case Rename:
        if (LinkSafeFileOps::rename(path, previousPath))
            return true;
        // Named in the direction the rename was done, as the log showed it.
        message(messageTarget,
                QObject::tr("warning: rollback rename %1 to %2 failed").arg(previousPath, path));
        return false;
    case CreateFile:
        if (LinkSafeFileOps::removeFile(path))
            return true;
        message(messageTarget, QObject::tr("warning: rollback create file %1 failed").arg(path));
        return false;
    case CreateDir:
        // rmdir: a directory that has meanwhile received other entries stays.
        if (LinkSafeFileOps::removeDir(path))
            return true;
        message(messageTarget, QObject::tr("warning: rollback create dir %1 failed").arg(path));
        return false;
    }
    qFatal("Should not reach here");
    return false;
}

void RollbackData::message(QObject* messageTarget, const QString& text)
{
    if (!messageTarget)
        return;
    QMetaObject::invokeMethod(messageTarget, "message", Qt::DirectConnection, Q_ARG(QString, text));
}
