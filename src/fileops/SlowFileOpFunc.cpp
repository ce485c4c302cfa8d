#include "fileops/SlowFileOpFunc.h"

#include "app/Configuration.h"

SlowFileOpFunc::SlowFileOpFunc(const QString& sourcePath, const QString& targetPath,
                               const QString& scratchName)
    : files(Configuration::installationFiles())
    , sourcePath(sourcePath)
    , targetPath(targetPath)
    , scratchName(scratchName)
{}

bool SlowFileOpFunc::fail(int errorNumber)
{
    if (errorNumber != 0)
        emit failedWith(errorNumber);
    return false;
}
