/*
 * Describes one unzip step: the base class takes the paths, rollback list and error text, while
 * this class adds the digest holder and supplies the function to run.
 */
#pragma once

#include "fileops/SlowFileOpSpecification.h"

#include <QByteArray>

#include <memory>

// Unpacks a gzip-packed download into the installation (FileUnzipFunc).
class FileUnzipTaskSpecification : public SlowFileOpSpecification
{
    Q_OBJECT
public:
    // `digestOfOutput`: see FileUnzipFunc.
    FileUnzipTaskSpecification(RollbackDataList* rollbackList, const QString& sourcePath,
                               const QString& targetPath, QObject* parent,
                               double parentProgressRange,
                               std::shared_ptr<QByteArray> digestOfOutput = {});

protected:
    ASyncFunc* createFunction() override;

private:
    // Null when no digest is wanted; otherwise shared with the FileUnzipFunc, so the array
    // outlives whichever is destroyed first.
    std::shared_ptr<QByteArray> digestOfOutput;
};
