/*
 * Keeps a worker's inputs and turns a failure into a false result, preceded by a signal for
 * nonzero errors.
 */
#include "fileops/SlowFileOpFunc.h"

SlowFileOpFunc::SlowFileOpFunc(const QString& sourcePath, const QString& targetPath,
                               const QString& scratchName)
    : sourcePath(sourcePath)
    , targetPath(targetPath)
    , scratchName(scratchName)
{}

bool SlowFileOpFunc::fail(int errorNumber)
{
    if (errorNumber != 0)
        emit failedWith(errorNumber);
    return false;
}
