#include "fileops/GzipStreamReader.h"

#include <QByteArray>

#include <cerrno>

#include <unistd.h>
#include <zlib.h>

namespace {

// Closes the stream on every path; the result of an explicit close() tells
// whether the stream ended cleanly.
class GzReader
{
public:
    // Reads a descriptor of its own, from the start of the file when asked.
    GzReader(int source, bool fromStart)
    {
        const int own = ::dup(source);
        if (own < 0)
            return;
        file = !fromStart || ::lseek(own, 0, SEEK_SET) == 0 ? gzdopen(own, "rb") : nullptr;
        if (!file)
            ::close(own);
    }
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
    gzFile file = nullptr;
};

} // namespace

bool GzipStreamReader::unpack(int source, bool fromStart, const FastGunzip::Sink& sink, int& reason)
{
    reason = 0;
    GzReader in(source, fromStart);
    // Larger reads than zlib's default: fewer system calls per megabyte.
    if (!in.isOpen() || gzbuffer(in.get(), BufferSize) != 0 ||
        (fromStart && gzrewind(in.get()) != 0)) {
        reason = errno;
        return false;
    }
    QByteArray output(BufferSize, Qt::Uninitialized);
    char* const buffer = output.data();
    bool ok = false;
    for (;;) {
        const int got = gzread(in.get(), buffer, unsigned(BufferSize));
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
        if (!sink(buffer, std::size_t(got)))
            break;
    }
    if (in.close() != Z_OK)
        ok = false;
    return ok;
}
