#pragma once

#include "crypto/Md5.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

struct ZSTD_DCtx_s;

// Makes a file from a binary patch and the base it was made against: the
// patch is one zstd frame whose matches may reach into the base, which the
// decoder takes as its reference prefix. Everything about the patch is
// outside input until its result checks out, so every bound is set before
// the first byte is decoded:
//
// - the output never grows beyond the result size the caller expects; the
//   first byte over it refuses the patch, before it is handed on;
// - the decoder's window, which sets its memory, is at most what covers
//   the base and the result together (windowLogFor()), so a patch cannot
//   make the decoder reserve more than the two files' size;
// - the patch is read and the output written piece by piece, whatever
//   their size; only the base must lie in one piece, and apply() maps it
//   from its file (MappedFile) instead of reading it into memory;
// - a patch that is no zstd frame, is damaged or truncated, has bytes
//   after its frame, or makes another size or MD5 than expected, is
//   refused with the reason, never a crash.
//
// The streaming form (the constructor, add(), finish()) decodes against a
// base in memory and keeps a window of its own. apply() does the whole job
// from files: the base and the patch mapped, the output made at its full
// size (its blocks reserved, so a full disk fails it before any byte) and
// mapped, and the frame decoded in one call straight into it, so that the
// output is the window: however large the files, the memory it takes is
// the decoder's own, a few hundred kilobytes, beside pages of the files.
class PatchApplier
{
public:
    // Given each piece of output; false stops the decoding.
    using Sink = std::function<bool(const char* data, qsizetype size)>;

    // Whole windows up to 2 GiB (zstd's most on every platform).
    static constexpr int MaxWindowLog = 31;
    static constexpr int MinWindowLog = 10;

    // The decoder's window for a patch from `baseSize` bytes to
    // `resultSize`: the smallest power of two that holds both, at least
    // zstd's least; -1 when they exceed the largest window. The maker of a
    // patch uses the same.
    static int windowLogFor(quint64 baseSize, quint64 resultSize);

    // `base` must stay valid and unchanged while this object exists.
    PatchApplier(QByteArrayView base, quint64 resultSize);
    ~PatchApplier();
    PatchApplier(const PatchApplier&) = delete;
    PatchApplier& operator=(const PatchApplier&) = delete;

    // Decodes the next bytes of the patch, passing the output to `sink`.
    // False once the patch is refused (problem() says why); every later
    // call is refused too.
    bool add(const char* data, qsizetype size, const Sink& sink);
    // After the last byte: true when the frame ended and made exactly the
    // expected number of bytes.
    bool finish();
    // After finish(): the result's MD5 (16 bytes).
    QByteArray resultMd5() { return md5.result(); }
    const QString& problem() const { return why; }

    // Makes `outputPath` (a new file: an entry of that name, a link
    // included, fails) from the patch at `patchPath` and the base at
    // `basePath`, and checks it against the expected size and MD5 (hex).
    // Both inputs must be regular files, opened without following a link
    // at their names. On any failure the output is removed and `why` says
    // what went wrong. The output is not synced; that is the caller's.
    static bool apply(const QString& basePath, const QString& patchPath, const QString& outputPath,
                      quint64 resultSize, const QString& resultMd5Hex, QString* why);

private:
    bool refuse(const QString& reason);
    static bool decodeInto(int fd, QByteArrayView base, QByteArrayView patch, quint64 resultSize,
                           const QString& resultMd5Hex, QString* why);
    bool decodeOutput(qsizetype produced, const Sink& sink);

    ZSTD_DCtx_s* context = nullptr;
    QByteArray buffer;
    quint64 expected;
    quint64 written = 0;
    bool frameEnded = false;
    bool refused = false;
    QString why;
    Md5 md5;
};
