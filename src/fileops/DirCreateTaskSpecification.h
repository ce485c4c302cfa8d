#pragma once

#include "fileops/FastFileOpTaskSpecification.h"

// Creates a directory and its missing parents, outermost first, recording
// each directory it made; an existing directory is left as it is and
// nothing is recorded for it.
class DirCreateTaskSpecification : public FastFileOpTaskSpecification
{
    Q_OBJECT
public:
    DirCreateTaskSpecification(const QString& dirPath, RollbackDataList* rollbackList,
                               QObject* parent, double parentProgressRange);

protected:
    bool doOp() override;
    bool tryCreateDir(const QString& dir);
};
