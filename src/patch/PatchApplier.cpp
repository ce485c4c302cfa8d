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
#include <unistd.h>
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

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size_t(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

// Reads the patch piece by piece into the applier.
bool feed(int patchFd, PatchApplier& applier, const PatchApplier::Sink& sink, QString* why)
{
    QByteArray piece(PieceSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(patchFd, piece.data(), size_t(piece.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *why = QStringLiteral("cannot read the patch: %1").arg(systemReason(errno));
            return false;
        }
        if (got == 0)
            return true;
        if (!applier.add(piece.constData(), qsizetype(got), sink)) {
            *why = applier.problem();
            return false;
        }
    }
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

bool PatchApplier::apply(const QString& basePath, const QString& patchPath,
                         const QString& outputPath, quint64 resultSize, const QString& resultMd5Hex,
                         QString* why)
{
    const MappedFile base(basePath);
    if (!base.isMapped()) {
        *why = QStringLiteral("cannot read the base: %1").arg(base.problem());
        return false;
    }
    const FileDescriptor patch(
        RegularFile::open(AT_FDCWD, QFile::encodeName(patchPath).constData(), O_RDONLY));
    if (!patch.isValid()) {
        *why = QStringLiteral("cannot read the patch: %1").arg(systemReason(errno));
        return false;
    }
    const QByteArray output = QFile::encodeName(outputPath);
    // With the mode a downloaded file gets (the umask decides), as the
    // output takes a download's place.
    const FileDescriptor out(LinkSafeFileOps::createExclusive(AT_FDCWD, output, 0666));
    if (!out.isValid()) {
        *why = QStringLiteral("cannot create the output: %1").arg(systemReason(errno));
        return false;
    }
    PatchApplier applier(base.bytes(), resultSize);
    int writeError = 0;
    const Sink sink = [&out, &writeError](const char* data, qsizetype size) {
        if (writeAll(out.get(), data, size))
            return true;
        writeError = errno;
        return false;
    };
    bool applied = feed(patch.get(), applier, sink, why);
    if (applied && !applier.finish()) {
        *why = applier.problem();
        applied = false;
    }
    if (writeError != 0)
        *why = QStringLiteral("cannot write the output: %1").arg(systemReason(writeError));
    else if (applied && !CheckSigFunc::matches(applier.resultMd5(), resultMd5Hex)) {
        *why = QStringLiteral("its result's MD5 is not %1").arg(resultMd5Hex);
        applied = false;
    }
    if (!applied)
        ::unlink(output.constData());
    return applied;
}
