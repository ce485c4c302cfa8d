#include "fileops/FileRenameTaskSpecification.h"

#include "app/Configuration.h"
#include "filesystem/LinkSafeFileOps.h"

FileRenameTaskSpecification::FileRenameTaskSpecification(const QString& sourcePath,
                                                         const QString& targetPath,
                                                         RollbackDataList* rollbackList,
                                                         QObject* parent,
                                                         double parentProgressRange)
    : FastFileOpTaskSpecification(targetPath, rollbackList, parent, parentProgressRange)
    , sourcePath(sourcePath)
{}

bool FileRenameTaskSpecification::doOp()
{
    const bool announced = announcedStep.journalId >= 0;
    RollbackData step =
        announced ? announcedStep : RollbackData(RollbackData::Rename, sourcePath, path);
    if ((!announced && !announceRollbackOp(step)) ||
        !Configuration::installationFiles().rename(sourcePath, path)) {
        abandonRollbackOp(step);
        return failWith(tr("Could not rename '%1' to '%2'").arg(sourcePath, path));
    }
    addRollbackOp(step);
    return true;
}
