#pragma once

#include "fileops/FastFileOpTaskSpecification.h"

// Moves a file to a new name in the same installation. It never overwrites:
// an existing file at the new name makes it fail and stay untouched.
class FileRenameTaskSpecification : public FastFileOpTaskSpecification
{
    Q_OBJECT
public:
    FileRenameTaskSpecification(const QString& sourcePath, const QString& targetPath,
                                RollbackDataList* rollbackList, QObject* parent,
                                double parentProgressRange);

    const QString& getSourcePath() const { return sourcePath; }

protected:
    bool doOp() override;

private:
    QString sourcePath;
};
