#include "fileops/FileUnzipFunc.h"

#include "fileops/ScratchFile.h"

#include <QByteArray>
#include <QFile>

#include <zlib.h>

namespace {

// Closes the stream on every path; the result of an explicit close() tells
// whether the stream ended cleanly.
class GzReader
{
public:
    explicit GzReader(const QString& path)
        : file(gzopen(QFile::encodeName(path).constData(), "rb"))
    {}
    ~GzReader()
    {
        if (file)
            gzclose(file);
    }
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;

    bool isOpen() const { return file != nullptr; }
    gzFile get() const { return file; }
    // Z_BUF_ERROR here means the gzip stream stopped before its end.
    int close()
    {
        const int result = gzclose(file);
        file = nullptr;
        return result;
    }

private:
    gzFile file;
};

} // namespace

FileUnzipFunc::FileUnzipFunc(const QString& sourcePath, const QString& targetPath,
                             const QString& scratchName)
    : SlowFileOpFunc(sourcePath, targetPath, scratchName)
{}

bool FileUnzipFunc::run()
{
    int errorNumber = 0;
    return unzipFile(targetPath, sourcePath, &errorNumber, scratchName) || fail(errorNumber);
}

bool FileUnzipFunc::unzipFile(const QString& outPath, const QString& gzPath, int* errorNumber,
                              const QString& scratchName)
{
    int ignored = 0;
    int& reason = errorNumber ? *errorNumber : ignored;
    GzReader in(gzPath);
    // Larger reads than zlib's default: fewer system calls per megabyte.
    if (!in.isOpen() || gzbuffer(in.get(), bufferSize) != 0 || gzrewind(in.get()) != 0) {
        reason = errno;
        return false;
    }

    ScratchFile out(outPath, 0666, scratchName);
    if (!out.isOpen()) {
        reason = out.errorNumber();
        return false;
    }

    QByteArray output(bufferSize, Qt::Uninitialized);
    char* const buffer = output.data();
    bool ok = false;
    for (;;) {
        const int got = gzread(in.get(), buffer, unsigned(bufferSize));
        if (got < 0) {
            // Only a failed read of the file has a system reason; damaged
            // data has none.
            int status = Z_OK;
            gzerror(in.get(), &status);
            reason = status == Z_ERRNO ? errno : 0;
            break;
        }
        if (got == 0) {
            // zlib also returns 0 when the stream breaks off early; only a
            // clean end of data is success.
            int status = Z_OK;
            gzerror(in.get(), &status);
            ok = status == Z_OK;
            break;
        }
        if (!out.write(buffer, got)) {
            reason = out.errorNumber();
            break;
        }
    }
    if (in.close() != Z_OK)
        ok = false;
    // Without a commit the scratch file goes with `out`.
    // A scratch name chosen by the caller is in the journal, which syncs.
    if (ok &&
        !out.commit(scratchName.isEmpty() ? ScratchFile::SyncFirst : ScratchFile::SyncLater)) {
        reason = out.errorNumber();
        ok = false;
    }
    return ok;
}
