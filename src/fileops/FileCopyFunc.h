#pragma once

#include "fileops/SlowFileOpFunc.h"

// Copies the source to a target that must not exist yet, keeping the
// source's permission bits; where the file system allows, the target is the
// source under a second name instead, so a download that is installed is
// not written to the disk twice. Either is made beside the target and moved
// into place only when complete (ScratchFile), so a failure leaves no
// partial target, an existing entry is never replaced, and a link at the
// target or on its way is never written through.
class FileCopyFunc : public SlowFileOpFunc
{
    Q_OBJECT
public:
    // For copies the kernel cannot make itself.
    static constexpr int bufferSize = 64 * 1024;

    FileCopyFunc(const QString& sourcePath, const QString& targetPath,
                 const QString& scratchName = QString());

    bool run() override;

private:
    static bool copyInKernel(int in, int out, bool* done);
};
