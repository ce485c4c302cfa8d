#include "fileops/FileCopyFunc.h"

#include <QFile>

FileCopyFunc::FileCopyFunc(const QString& sourcePath, const QString& targetPath)
    : SlowFileOpFunc(sourcePath, targetPath)
{}

bool FileCopyFunc::run()
{
    // QFile::copy refuses an existing target and writes through a temporary
    // file in the target's directory that it renames into place.
    return QFile::copy(sourcePath, targetPath);
}
