#pragma once

#include "tasks/ASyncFunc.h"

#include <QString>

// The worker of a background file operation. It holds its own copies of the
// two paths, so it never reaches back into the task.
class SlowFileOpFunc : public ASyncFunc
{
    Q_OBJECT
public:
    SlowFileOpFunc(const QString& sourcePath, const QString& targetPath);

protected:
    QString sourcePath;
    QString targetPath;
};
