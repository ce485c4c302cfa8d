#pragma once

#include "fileops/FastFileOpTaskSpecification.h"

// Moves a file to a new name in the same installation. It never overwrites:
// an existing entry at the new name, a dangling link included, makes it fail
// and stay untouched; and it is never copied, whatever the file system
// (LinkSafeFileOps::rename).
class FileRenameTaskSpecification : public FastFileOpTaskSpecification
{
    Q_OBJECT
public:
    FileRenameTaskSpecification(const QString& sourcePath, const QString& targetPath,
                                RollbackDataList* rollbackList, QObject* parent,
                                double parentProgressRange);

    const QString& getSourcePath() const { return sourcePath; }
    // The rename's step as it was recorded in the journal on disk already,
    // together with others (InstallJournal::announceTogether); it is then
    // not recorded again.
    void setAnnouncedStep(const RollbackData& step) { announcedStep = step; }

protected:
    bool doOp() override;

private:
    QString sourcePath;
    RollbackData announcedStep{RollbackData::Rename, QString()};
};
