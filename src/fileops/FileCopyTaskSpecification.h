/*
 * Binds the copy function to the task machinery of SlowFileOpSpecification, adding only the error
 * text and the choice of function.
 */
#pragma once

#include "fileops/SlowFileOpSpecification.h"

// Copies a downloaded file into the installation (FileCopyFunc).
class FileCopyTaskSpecification : public SlowFileOpSpecification
{
    Q_OBJECT
public:
    FileCopyTaskSpecification(RollbackDataList* rollbackList, const QString& sourcePath,
                              const QString& targetPath, QObject* parent,
                              double parentProgressRange);

protected:
    ASyncFunc* createFunction() override;
};
