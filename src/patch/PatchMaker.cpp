#include "PatchMaker.h"

#include "PatchApplier.h"

#include <zstd.h>
#include <zstd_errors.h>

namespace {

struct ContextEnd
{
    ZSTD_CCtx* context;
    ~ContextEnd() { ZSTD_freeCCtx(context); }
};

} // namespace

PatchMaker::Patch PatchMaker::make(QByteArrayView base, QByteArrayView result, qsizetype capacity,
                                   int level)
{
    Patch patch;
    const int windowLog = PatchApplier::windowLogFor(quint64(base.size()), quint64(result.size()));
    if (windowLog < 0) {
        patch.why = QStringLiteral("the base and the result together exceed the largest window");
        return patch;
    }
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    const ContextEnd end{context};
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog)) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(context, base.data(), size_t(base.size())))) {
        patch.why = QStringLiteral("the compressor does not take its parameters");
        return patch;
    }
    patch.bytes.resize(qMax<qsizetype>(capacity, 0));
    const size_t size = ZSTD_compress2(context, patch.bytes.data(), size_t(patch.bytes.size()),
                                       result.data(), size_t(result.size()));
    if (ZSTD_isError(size)) {
        patch.bytes.clear();
        if (ZSTD_getErrorCode(size) == ZSTD_error_dstSize_tooSmall) {
            patch.outcome = TooLarge;
            return patch;
        }
        patch.why = QString::fromLatin1(ZSTD_getErrorName(size));
        return patch;
    }
    patch.bytes.truncate(qsizetype(size));
    patch.outcome = Made;
    return patch;
}
