#include "fileops/SlowFileOpFunc.h"

SlowFileOpFunc::SlowFileOpFunc(const QString& sourcePath, const QString& targetPath)
    : sourcePath(sourcePath)
    , targetPath(targetPath)
{}

bool SlowFileOpFunc::fail(int errorNumber)
{
    if (errorNumber != 0)
        emit failedWith(errorNumber);
    return false;
}
