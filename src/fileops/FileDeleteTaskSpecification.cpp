#include "fileops/FileDeleteTaskSpecification.h"

#include "fileops/LinkSafeFileOps.h"

FileDeleteTaskSpecification::FileDeleteTaskSpecification(bool mustSucceed, const QString& filePath,
                                                         QObject* parent,
                                                         double parentProgressRange)
    : FastFileOpTaskSpecification(filePath, nullptr, parent, parentProgressRange)
    , mustSucceed(mustSucceed)
{}

bool FileDeleteTaskSpecification::doOp()
{
    const bool removed = LinkSafeFileOps::removeFile(path);
    if (!mustSucceed)
        return true;
    // A file that is not there counts as not deleted.
    if (!removed) {
        emit message(tr("Could not delete '%1'").arg(path));
        return false;
    }
    return true;
}
