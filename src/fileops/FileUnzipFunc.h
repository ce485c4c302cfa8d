#pragma once

#include "fileops/SlowFileOpFunc.h"

#include <QByteArray>

#include <memory>

// Unpacks a gzip file into a target that must not exist yet. Input that is
// not gzip data is copied unchanged (zlib's reader passes it through).
// Plain gzip files go through a faster decoder (FastGunzip); whatever it
// does not take, zlib's reader unpacks or refuses as it always has.
//
// The data streams through fixed buffers (and the decoders' own), so memory
// does not grow with the file. It is written to a scratch file beside the target (ScratchFile)
// and moved into place, without replacing anything, only once the whole
// stream has been read and written: a failure at any point, or the process
// dying half-way, never leaves a partial file under the target's name, a
// link at the target or on its way is never written through, and any
// target name the file system can hold will do.
class FileUnzipFunc : public SlowFileOpFunc
{
    Q_OBJECT
public:
    static constexpr int bufferSize = 64 * 1024;

    // `digestOfOutput`, when given, receives the MD5 digest of what was
    // unpacked, computed while unpacking, or stays empty (zlib's reader
    // unpacked, or the unpacking failed).
    FileUnzipFunc(const QString& sourcePath, const QString& targetPath,
                  const QString& scratchName = QString(),
                  std::shared_ptr<QByteArray> digestOfOutput = {});

    bool run() override;

    // The whole unpacking; true when `outPath` now holds every byte of the
    // stream. A truncated stream, a damaged one (bad data or check sum) and
    // any read or write error all count as failures; `errorNumber`, when
    // given, receives the system's reason for one (0 for damaged data).
    // `scratchName` as for the constructor; `files` reaches the target.
    static bool unzipFile(const LinkSafeFileOps& files, const QString& outPath,
                          const QString& gzPath, int* errorNumber = nullptr,
                          const QString& scratchName = QString(), QByteArray* digest = nullptr);

private:
    std::shared_ptr<QByteArray> digestOfOutput;
};
