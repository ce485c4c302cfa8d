// A binary patch as the updater applies it, against a small fixed base,
// both as a stream and from files (what the updater uses).
// The applier must refuse what it cannot apply within its bounds, and what
// it does apply must come out exactly as zstd's own one-shot decoder makes
// it with the same base, the same window limit and room for exactly the
// expected size. The expected size is the size the frame states when it
// states one that is small enough, and else a fixed one.
//
// The seed corpus holds patches of zstd's tool against this base (written
// out by running the target with FUZZ_PATCH_BASE=FILE set), made as
//   zstd -19 --patch-from=BASE NEW -o corpus/NAME
// from new files that edit, shorten, lengthen or replace the base.

#include "FuzzSupport.h"

#include "crypto/Md5.h"
#include "patch/PatchApplier.h"

#include <zstd.h>

namespace {

constexpr unsigned long long MostExpected = 1 << 20;
constexpr quint64 DefaultExpected = 8192;

const QByteArray& base()
{
    static const QByteArray bytes = [] {
        QByteArray text;
        for (int i = 0; i < 200; ++i)
            text += QByteArray("voxharbor base line ") +
                    QByteArray::number(i).rightJustified(4, '0') +
                    (i % 7 == 0 ? " with a longer tail of words\n" : "\n");
        return text;
    }();
    return bytes;
}

quint64 expectedSize(const uint8_t* data, size_t size)
{
    const unsigned long long stated = ZSTD_getFrameContentSize(data, size);
    if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR ||
        stated > MostExpected)
        return DefaultExpected;
    return stated;
}

// What zstd's one-shot decoder makes of the patch; null when it refuses.
QByteArray referenceResult(const uint8_t* data, size_t size, quint64 expected)
{
    ZSTD_DCtx* const context = ZSTD_createDCtx();
    FUZZ_REQUIRE(context, "no decoder");
    const int windowLog = PatchApplier::windowLogFor(quint64(base().size()), expected);
    FUZZ_REQUIRE(!ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, windowLog)),
                 "the window limit %d is refused", windowLog);
    FUZZ_REQUIRE(
        !ZSTD_isError(ZSTD_DCtx_refPrefix(context, base().constData(), size_t(base().size()))),
        "the base is refused");
    QByteArray out(qsizetype(expected), Qt::Uninitialized);
    const size_t made = ZSTD_decompressDCtx(context, out.data(), size_t(out.size()), data, size);
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(made))
        return QByteArray();
    out.truncate(qsizetype(made));
    // An empty result is still a result.
    return out.isNull() ? QByteArray("") : out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    const QByteArray baseFile = qgetenv("FUZZ_PATCH_BASE");
    if (!baseFile.isEmpty())
        fuzzsupport::writeFile(QFile::decodeName(baseFile), base());
    return 0;
}

// The updater's own path: the patch and the base as files, decoded into
// the mapped output. What it makes, when it makes anything, is zstd's.
void checkFileApply(const uint8_t* data, size_t size, quint64 expected)
{
    const QDir dir(fuzzsupport::privateDir().path());
    static const QString basePath = [&dir] {
        const QString path = dir.filePath(QStringLiteral("base"));
        fuzzsupport::writeFile(path, base());
        return path;
    }();
    const QString patchPath = dir.filePath(QStringLiteral("patch"));
    const QString outPath = dir.filePath(QStringLiteral("out"));
    fuzzsupport::writeFile(patchPath,
                           QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QFile::remove(outPath);
    const QByteArray reference = referenceResult(data, size, expected);
    Md5 md5;
    md5.addData(reference);
    const QString md5Hex = QString::fromLatin1(md5.result().toHex());
    QString why;
    const bool applied = PatchApplier::apply(basePath, patchPath, outPath, expected, md5Hex, &why);
    FUZZ_REQUIRE(applied || !why.isEmpty(), "the file path refused without a reason");
    if (!applied) {
        FUZZ_REQUIRE(!QFile::exists(outPath), "a refused output was left");
        return;
    }
    QFile out(outPath);
    FUZZ_REQUIRE(out.open(QIODevice::ReadOnly), "the output cannot be read");
    FUZZ_REQUIRE(!reference.isNull() && out.readAll() == reference,
                 "the file path made other bytes than zstd's decoder");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const quint64 expected = expectedSize(data, size);
    checkFileApply(data, size, expected);
    PatchApplier applier(base(), expected);
    QByteArray out;
    const auto sink = [&out](const char* bytes, qsizetype n) {
        out.append(bytes, n);
        return true;
    };
    // In two pieces, as a transfer hands them on.
    const size_t cut = size / 3;
    const char* const bytes = reinterpret_cast<const char*>(data);
    const bool applied = applier.add(bytes, qsizetype(cut), sink) &&
                         applier.add(bytes + cut, qsizetype(size - cut), sink) && applier.finish();
    FUZZ_REQUIRE(quint64(out.size()) <= expected, "made %lld bytes where %llu were expected",
                 static_cast<long long>(out.size()), static_cast<unsigned long long>(expected));
    FUZZ_REQUIRE(applied || !applier.problem().isEmpty(), "refused without a reason");
    if (!applied)
        return 0;
    FUZZ_REQUIRE(quint64(out.size()) == expected, "applied, but made %lld bytes of %llu",
                 static_cast<long long>(out.size()), static_cast<unsigned long long>(expected));
    Md5 md5;
    md5.addData(out);
    FUZZ_REQUIRE(applier.resultMd5() == md5.result(), "the result's MD5 is not that of its bytes");
    const QByteArray reference = referenceResult(data, size, expected);
    FUZZ_REQUIRE(!reference.isNull(), "applied %lld bytes that zstd's decoder refuses",
                 static_cast<long long>(out.size()));
    FUZZ_REQUIRE(reference == out, "applied %lld bytes where zstd's decoder makes %lld, or others",
                 static_cast<long long>(out.size()), static_cast<long long>(reference.size()));
    return 0;
}
