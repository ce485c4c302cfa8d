#pragma once

#include "fileops/SlowFileOpFunc.h"

// Copies the source to a target that must not exist yet. The copy is
// written beside the target and moved into place only when complete, so a
// failure leaves no partial target and an existing file is never replaced.
class FileCopyFunc : public SlowFileOpFunc
{
    Q_OBJECT
public:
    FileCopyFunc(const QString& sourcePath, const QString& targetPath);

    bool run() override;
};
