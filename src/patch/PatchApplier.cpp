#include "PatchApplier.h"

#include "MappedFile.h"

#include "crypto/CheckSigFunc.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/LinkSafeFileOps.h"
#include "filesystem/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
// The frame header reader is of the library's advanced part.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr qsizetype PieceSize = 256 * 1024;

QString systemReason(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

QString zstdReason(size_t code)
{
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
        return QStringLiteral("its window is larger than the base and the result need");
    return QStringLiteral("it does not decode: %1")
        .arg(QString::fromLatin1(ZSTD_getErrorName(code)));
}

} // namespace

int PatchApplier::windowLogFor(quint64 baseSize, quint64 resultSize)
{
    const quint64 most = quint64(1) << MaxWindowLog;
    if (baseSize > most || resultSize > most - baseSize)
        return -1;
    int log = MinWindowLog;
    while ((quint64(1) << log) < baseSize + resultSize)
        ++log;
    return log;
}

PatchApplier::PatchApplier(QByteArrayView base, quint64 resultSize)
    : expected(resultSize)
{
    const int windowLog = windowLogFor(quint64(base.size()), resultSize);
    if (windowLog < 0) {
        refuse(QStringLiteral("the base and the result together exceed the largest window of "
                              "%1 bytes")
                   .arg(quint64(1) << MaxWindowLog));
        return;
    }
    context = ZSTD_createDCtx();
    if (!context) {
        refuse(QStringLiteral("no memory for the decoder"));
        return;
    }
    // The prefix is referenced, never copied: the base stays where it is.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, windowLog)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(context, base.data(), size_t(base.size()))))
        refuse(QStringLiteral("the decoder does not take the base"));
    buffer.resize(PieceSize);
}

PatchApplier::~PatchApplier()
{
    ZSTD_freeDCtx(context);
}

bool PatchApplier::refuse(const QString& reason)
{
    if (!refused)
        why = reason;
    refused = true;
    return false;
}

bool PatchApplier::add(const char* data, qsizetype size, const Sink& sink)
{
    if (refused)
        return false;
    ZSTD_inBuffer in{data, size_t(size), 0};
    for (;;) {
        if (frameEnded) {
            if (in.pos < in.size)
                return refuse(QStringLiteral("it holds bytes after the end of its frame"));
            return true;
        }
        // One byte more than may come tells a longer result from one that
        // fits, without passing that byte on.
        const quint64 room = std::min<quint64>(quint64(buffer.size()), expected - written + 1);
        ZSTD_outBuffer out{buffer.data(), size_t(room), 0};
        const size_t result = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(result))
            return refuse(zstdReason(result));
        if (!decodeOutput(qsizetype(out.pos), sink))
            return false;
        if (result == 0)
            frameEnded = true;
        // A full buffer may leave more output behind; otherwise the
        // decoder wants more input.
        else if (in.pos == in.size && out.pos < out.size)
            return true;
    }
}

bool PatchApplier::decodeOutput(qsizetype produced, const Sink& sink)
{
    if (quint64(produced) > expected - written)
        return refuse(QStringLiteral("it makes more than the %1 bytes expected").arg(expected));
    if (produced == 0)
        return true;
    md5.addData(QByteArrayView(buffer.constData(), produced));
    written += quint64(produced);
    if (!sink(buffer.constData(), produced))
        return refuse(QStringLiteral("its output could not be written"));
    return true;
}

bool PatchApplier::finish()
{
    if (refused)
        return false;
    if (!frameEnded)
        return refuse(QStringLiteral("it ends before its frame does (truncated)"));
    if (written != expected)
        return refuse(
            QStringLiteral("it makes %1 bytes where %2 are expected").arg(written).arg(expected));
    return true;
}

namespace {

// The frame of `patch`, checked before anything is decoded: whole, alone
// in its bytes, and with a window no larger than `windowLog` allows.
QString frameProblem(QByteArrayView patch, int windowLog)
{
    const size_t frame = ZSTD_findFrameCompressedSize(patch.data(), size_t(patch.size()));
    if (ZSTD_isError(frame))
        return ZSTD_getErrorCode(frame) == ZSTD_error_srcSize_wrong
                   ? QStringLiteral("it ends before its frame does (truncated)")
                   : zstdReason(frame);
    if (frame != size_t(patch.size()))
        return QStringLiteral("it holds bytes after the end of its frame");
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, patch.data(), size_t(patch.size())) != 0)
        return QStringLiteral("it ends before its frame does (truncated)");
    if (header.windowSize > (quint64(1) << windowLog))
        return QStringLiteral("its window is larger than the base and the result need");
    return QString();
}

// A new file of `size` bytes, its blocks reserved (so that writing through
// the mapping never meets a full disk) and mapped for writing.
class MappedOutput
{
public:
    MappedOutput(int fd, quint64 size)
        : size(size)
    {
        if (size == 0)
            return;
        const int reserved = ::posix_fallocate(fd, 0, off_t(size));
        if (reserved != 0) {
            why = QStringLiteral("no room for the output: %1").arg(systemReason(reserved));
            return;
        }
        void* at = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) {
            why = QStringLiteral("cannot map the output: %1").arg(systemReason(errno));
            return;
        }
        data = static_cast<char*>(at);
    }
    ~MappedOutput()
    {
        if (data)
            ::munmap(data, size_t(size));
    }
    MappedOutput(const MappedOutput&) = delete;
    MappedOutput& operator=(const MappedOutput&) = delete;

    bool isValid() const { return why.isEmpty(); }
    char* data = nullptr;
    quint64 size;
    QString why;
};

} // namespace

bool PatchApplier::apply(const QString& basePath, const QString& patchPath,
                         const QString& outputPath, quint64 resultSize, const QString& resultMd5Hex,
                         QString* why)
{
    // Everything is mapped from its file and the frame decoded in one
    // call straight into the output's mapping, which is the decoder's
    // window: no buffer of the files' size is taken from memory, whatever
    // their size, and the pages the kernel holds are the files' own.
    const MappedFile base(basePath);
    if (!base.isMapped()) {
        *why = QStringLiteral("cannot read the base: %1").arg(base.problem());
        return false;
    }
    const MappedFile patch(patchPath);
    if (!patch.isMapped()) {
        *why = QStringLiteral("cannot read the patch: %1").arg(patch.problem());
        return false;
    }
    const int windowLog = windowLogFor(quint64(base.bytes().size()), resultSize);
    if (windowLog < 0) {
        *why = QStringLiteral("the base and the result together exceed the largest window of "
                              "%1 bytes")
                   .arg(quint64(1) << MaxWindowLog);
        return false;
    }
    *why = frameProblem(patch.bytes(), windowLog);
    if (!why->isEmpty())
        return false;
    const QByteArray output = QFile::encodeName(outputPath);
    // With the mode a downloaded file gets (the umask decides), as the
    // output takes a download's place.
    const FileDescriptor out(LinkSafeFileOps::createExclusiveReadWrite(AT_FDCWD, output, 0666));
    if (!out.isValid()) {
        *why = QStringLiteral("cannot create the output: %1").arg(systemReason(errno));
        return false;
    }
    const bool applied =
        decodeInto(out.get(), base.bytes(), patch.bytes(), resultSize, resultMd5Hex, why);
    if (!applied)
        ::unlink(output.constData());
    return applied;
}

bool PatchApplier::decodeInto(int fd, QByteArrayView base, QByteArrayView patch, quint64 resultSize,
                              const QString& resultMd5Hex, QString* why)
{
    MappedOutput output(fd, resultSize);
    if (!output.isValid()) {
        *why = output.why;
        return false;
    }
    ZSTD_DCtx* const context = ZSTD_createDCtx();
    if (!context) {
        *why = QStringLiteral("no memory for the decoder");
        return false;
    }
    // One byte of room when none is expected, so that a frame with content
    // is told from an empty one.
    char none = 0;
    char* const target = output.data ? output.data : &none;
    const size_t room = output.data ? size_t(resultSize) : 0;
    size_t made = ZSTD_DCtx_refPrefix(context, base.data(), size_t(base.size()));
    if (!ZSTD_isError(made))
        made = ZSTD_decompressDCtx(context, target, room, patch.data(), size_t(patch.size()));
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(made)) {
        *why = ZSTD_getErrorCode(made) == ZSTD_error_dstSize_tooSmall
                   ? QStringLiteral("it makes more than the %1 bytes expected").arg(resultSize)
                   : zstdReason(made);
        return false;
    }
    if (quint64(made) != resultSize) {
        *why = QStringLiteral("it makes %1 bytes where %2 are expected").arg(made).arg(resultSize);
        return false;
    }
    Md5 md5;
    md5.addData(QByteArrayView(target, qsizetype(made)));
    if (!CheckSigFunc::matches(md5.result(), resultMd5Hex)) {
        *why = QStringLiteral("its result's MD5 is not %1").arg(resultMd5Hex);
        return false;
    }
    return true;
}
