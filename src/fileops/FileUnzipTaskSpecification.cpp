/*
 * Carries the two paths and an optional digest holder from construction to createFunction(), which
 * builds the FileUnzipFunc that does the unpacking.
 */
#include "fileops/FileUnzipTaskSpecification.h"

#include "fileops/FileUnzipFunc.h"

// Both paths go into one arg() call, so a "%2" inside the source path is not itself replaced.
FileUnzipTaskSpecification::FileUnzipTaskSpecification(RollbackDataList* rollbackList,
                                                       const QString& sourcePath,
                                                       const QString& targetPath, QObject* parent,
                                                       double parentProgressRange,
                                                       std::shared_ptr<QByteArray> digestOfOutput)
    : SlowFileOpSpecification(tr("Could not unzip '%1' to '%2'").arg(sourcePath, targetPath),
                              rollbackList, sourcePath, targetPath, parent, parentProgressRange)
    , digestOfOutput(std::move(digestOfOutput))
{}

ASyncFunc* FileUnzipTaskSpecification::createFunction()
{
    // Copied, not moved: this object keeps its share of the digest.
    return new FileUnzipFunc(sourcePath, targetPath, scratchName, digestOfOutput);
}
