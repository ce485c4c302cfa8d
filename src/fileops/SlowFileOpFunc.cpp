#include "fileops/SlowFileOpFunc.h"

SlowFileOpFunc::SlowFileOpFunc(const QString& sourcePath, const QString& targetPath,
                               const QString& scratchName)
    : sourcePath(sourcePath)
    , targetPath(targetPath)
    , scratchName(scratchName)
{}
