#include "fileops/DirCreateTaskSpecification.h"

#include "app/Configuration.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QDir>
#include <QFileInfo>

DirCreateTaskSpecification::DirCreateTaskSpecification(const QString& dirPath,
                                                       RollbackDataList* rollbackList,
                                                       QObject* parent, double parentProgressRange)
    : FastFileOpTaskSpecification(dirPath, rollbackList, parent, parentProgressRange)
{}

bool DirCreateTaskSpecification::doOp()
{
    // "a/b/" would otherwise be taken as an empty name inside a/b.
    QString dir = path;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return tryCreateDir(dir);
}

bool DirCreateTaskSpecification::tryCreateDir(const QString& dir)
{
    // A link is not a directory, even when it points to one: creating
    // inside it would write wherever it leads.
    const QFileInfo info(dir);
    if (Configuration::installationFiles().exists(dir)) {
        if (Configuration::installationFiles().isDirectory(dir))
            return true;
        return failWith(
            tr("Could not create dir '%1' because it already exists and is not a dir").arg(dir));
    }

    const QString parentPath = info.path();
    if (parentPath == QLatin1String(".") || QDir(dir).isRoot()) {
        // Reported for the directory the task was asked for: that is the
        // name the log's reader knows.
        return failWith(tr("Could not create dir %1").arg(path));
    }

    // Parents first, so that the journal lists them before their children.
    if (!Configuration::installationFiles().exists(parentPath) && !tryCreateDir(parentPath))
        return false;

    RollbackData step(RollbackData::CreateDir, dir);
    if (!announceRollbackOp(step) || !Configuration::installationFiles().makeDir(dir)) {
        abandonRollbackOp(step);
        return failWith(tr("unable to create dir %1").arg(dir));
    }
    addRollbackOp(step);
    return true;
}
