#include "fileops/RollbackData.h"

#include "app/Configuration.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QObject>

namespace {

bool undo(const RollbackData& record, QObject* messageTarget)
{
    switch (record.operation) {
    case RollbackData::Rename:
        if (Configuration::installationFiles().rename(record.path, record.previousPath))
            return true;
        // Named in the direction the rename was done, as the log showed it.
        RollbackData::message(messageTarget, QObject::tr("warning: rollback rename %1 to %2 failed")
                                                 .arg(record.previousPath, record.path));
        return false;
    case RollbackData::CreateFile:
        if (Configuration::installationFiles().removeFile(record.path))
            return true;
        RollbackData::message(
            messageTarget, QObject::tr("warning: rollback create file %1 failed").arg(record.path));
        return false;
    case RollbackData::CreateDir:
        // rmdir: a directory that has meanwhile received other entries stays.
        if (Configuration::installationFiles().removeDir(record.path))
            return true;
        RollbackData::message(
            messageTarget, QObject::tr("warning: rollback create dir %1 failed").arg(record.path));
        return false;
    }
    qFatal("Should not reach here");
    return false;
}

} // namespace

RollbackData::RollbackData(Operation operation, const QString& path)
    : path(path)
    , operation(operation)
{}

RollbackData::RollbackData(Operation operation, const QString& previousPath, const QString& path)
    : path(path)
    , previousPath(previousPath)
    , operation(operation)
{}

bool RollbackData::rollback(QObject* messageTarget, bool* effectGone) const
{
    const bool undone = undo(*this, messageTarget);
    if (effectGone)
        *effectGone = undone || Configuration::installationFiles().isAbsent(path);
    return undone;
}

void RollbackData::message(QObject* messageTarget, const QString& text)
{
    if (!messageTarget)
        return;
    QMetaObject::invokeMethod(messageTarget, "message", Qt::DirectConnection, Q_ARG(QString, text));
}
