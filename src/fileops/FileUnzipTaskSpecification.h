#pragma once

#include "fileops/SlowFileOpSpecification.h"

// Unpacks a gzip-packed download into the installation (FileUnzipFunc).
class FileUnzipTaskSpecification : public SlowFileOpSpecification
{
    Q_OBJECT
public:
    FileUnzipTaskSpecification(RollbackDataList* rollbackList, const QString& sourcePath,
                               const QString& targetPath, QObject* parent,
                               double parentProgressRange);

protected:
    ASyncFunc* createFunction() override;
};
