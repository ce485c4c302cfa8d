#include "fileops/FileUnzipFunc.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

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

// Creates a new, empty scratch file in the target's directory (so the final
// rename stays on one file system), never reusing an existing name. The
// mode is the one a plain new file would get.
bool createScratchFile(const QString& targetPath, QFile& scratch)
{
    const QFileInfo target(targetPath);
    for (int attempt = 0; attempt < 32; ++attempt) {
        const QString name =
            QStringLiteral("%1/.%2.%3.part")
                .arg(target.path(), target.fileName(),
                     QString::number(QRandomGenerator::global()->generate64(), 36));
        scratch.setFileName(name);
        if (scratch.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            return false;
    }
    return false;
}

} // namespace

FileUnzipFunc::FileUnzipFunc(const QString& sourcePath, const QString& targetPath)
    : SlowFileOpFunc(sourcePath, targetPath)
{}

bool FileUnzipFunc::run()
{
    return unzipFile(targetPath, sourcePath);
}

bool FileUnzipFunc::unzipFile(const QString& outPath, const QString& gzPath)
{
    GzReader in(gzPath);
    if (!in.isOpen() || gzrewind(in.get()) != 0)
        return false;

    QFile scratch;
    if (!createScratchFile(outPath, scratch))
        return false;
    const QString scratchPath = scratch.fileName();

    char buffer[bufferSize];
    bool ok = false;
    for (;;) {
        const int got = gzread(in.get(), buffer, sizeof buffer);
        if (got < 0)
            break;
        if (got == 0) {
            // zlib also returns 0 when the stream breaks off early; only a
            // clean end of data is success.
            int status = Z_OK;
            gzerror(in.get(), &status);
            ok = status == Z_OK;
            break;
        }
        if (scratch.write(buffer, got) != got)
            break;
    }
    if (in.close() != Z_OK)
        ok = false;
    scratch.close();
    if (scratch.error() != QFileDevice::NoError)
        ok = false;

    // QFile::rename never replaces an existing file.
    if (ok && QFile::rename(scratchPath, outPath))
        return true;
    QFile::remove(scratchPath);
    return false;
}
