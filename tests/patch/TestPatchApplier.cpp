#include "TestPatchApplier.h"

#include "patch/PatchApplier.h"
#include "patch/PatchMaker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// For the frame header, which the test looks into.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace {

QByteArray bytesFor(const QByteArray& seed, int size)
{
    QByteArray data;
    data.reserve(size);
    for (int i = 0; data.size() < size; ++i)
        data += QCryptographicHash::hash(seed + QByteArray::number(i), QCryptographicHash::Md5);
    data.truncate(size);
    return data;
}

// A new build of a file: mostly the old bytes, some changed, some added.
QByteArray edited(QByteArray data)
{
    if (data.size() > 100)
        data.replace(data.size() / 3, 50, bytesFor("edit", 80));
    return data + bytesFor("tail", 500);
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The patch zstd's command line tool makes from `base` to `result`.
QByteArray toolPatch(const QString& dir, const QByteArray& base, const QByteArray& result)
{
    const QString zstd = QStandardPaths::findExecutable(QStringLiteral("zstd"));
    if (zstd.isEmpty())
        return QByteArray();
    writeFile(dir + QStringLiteral("/tool-base"), base);
    writeFile(dir + QStringLiteral("/tool-result"), result);
    QProcess tool;
    tool.start(zstd, {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-19"),
                      QStringLiteral("--patch-from=") + dir + QStringLiteral("/tool-base"),
                      dir + QStringLiteral("/tool-result"), QStringLiteral("-o"),
                      dir + QStringLiteral("/tool-patch")});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return QByteArray();
    return readFile(dir + QStringLiteral("/tool-patch"));
}

// What zstd's command line tool makes of `patch` against `base`.
QByteArray toolResult(const QString& dir, const QByteArray& base, const QByteArray& patch)
{
    writeFile(dir + QStringLiteral("/tool-base"), base);
    writeFile(dir + QStringLiteral("/tool-patch"), patch);
    QProcess tool;
    tool.start(QStandardPaths::findExecutable(QStringLiteral("zstd")),
               {QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("-f"),
                QStringLiteral("--patch-from=") + dir + QStringLiteral("/tool-base"),
                dir + QStringLiteral("/tool-patch"), QStringLiteral("-o"),
                dir + QStringLiteral("/tool-result")});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return "(the tool refused the patch)";
    return readFile(dir + QStringLiteral("/tool-result"));
}

} // namespace

QString TestPatchApplier::path(const QString& name) const
{
    return dir->filePath(name);
}

void TestPatchApplier::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("zstd")).isEmpty())
        QSKIP("zstd's command line tool makes the patches (scripts/install-deps.sh installs it)");
}

void TestPatchApplier::appliesPatches_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("byTool");
    const QByteArray binary = bytesFor("binary", 3 << 20);
    const QByteArray text = QByteArray(2000, 'x') + "line\n";
    for (const bool byTool : {true, false}) {
        const char* const maker = byTool ? "tool" : "maker";
        QTest::addRow("%s: a changed binary of 3 MiB", maker) << binary << edited(binary) << byTool;
        QTest::addRow("%s: text", maker) << text << QByteArray(3000, 'x') + "row\n" << byTool;
        QTest::addRow("%s: an empty base", maker)
            << QByteArray() << bytesFor("new", 9000) << byTool;
    }
    // The command line tool makes no patch to an empty file.
    QTest::newRow("maker: an empty result") << bytesFor("old", 9000) << QByteArray() << false;
    QTest::newRow("maker: both empty") << QByteArray() << QByteArray() << false;
}

void TestPatchApplier::appliesPatches()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, result);
    QFETCH(bool, byTool);
    const QByteArray patch = byTool ? toolPatch(dir->path(), base, result)
                                    : PatchMaker::make(base, result, result.size() + 1000).bytes;
    QVERIFY(!patch.isEmpty());
    if (base.size() > 100000)
        QVERIFY2(patch.size() < 10000, "the patch finds the base");
    // The tool reads what the maker makes.
    if (!byTool && !result.isEmpty())
        QVERIFY(toolResult(dir->path(), base, patch) == result);
    writeFile(path(QStringLiteral("base")), base);
    writeFile(path(QStringLiteral("patch")), patch);

    QString why;
    QVERIFY2(PatchApplier::apply(path(QStringLiteral("base")), path(QStringLiteral("patch")),
                                 path(QStringLiteral("out")), quint64(result.size()),
                                 md5Hex(result), &why),
             qPrintable(why));
    QVERIFY(readFile(path(QStringLiteral("out"))) == result);

    // The streaming form, fed a byte at a time: the output comes out whole.
    PatchApplier applier(base, quint64(result.size()));
    QByteArray out;
    for (const char byte : patch)
        QVERIFY2(applier.add(&byte, 1,
                             [&out](const char* data, qsizetype size) {
                                 out.append(data, size);
                                 return true;
                             }),
                 qPrintable(applier.problem()));
    QVERIFY2(applier.finish(), qPrintable(applier.problem()));
    QVERIFY(out == result);
    QCOMPARE(applier.resultMd5(), QCryptographicHash::hash(result, QCryptographicHash::Md5));
}

void TestPatchApplier::refusesBadPatches_data()
{
    const QByteArray base = bytesFor("base", 50000);
    const QByteArray result = edited(base);
    const QByteArray patch = toolPatch(dir->path(), base, result);
    QVERIFY(!patch.isEmpty());
    QByteArray flipped = patch;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x40);

    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("reason");
    const QString md5 = md5Hex(result);
    const qint64 size = result.size();
    QTest::newRow("truncated") << base << patch.chopped(5) << size << md5 << "truncated";
    QTest::newRow("cut after the header") << base << patch.left(8) << size << md5 << "truncated";
    QTest::newRow("empty") << base << QByteArray() << size << md5 << "truncated";
    QTest::newRow("damaged") << base << flipped << size << md5 << "decode";
    QTest::newRow("garbage") << base << bytesFor("noise", 3000) << size << md5 << "decode";
    QTest::newRow("bytes after the frame")
        << base << patch + "\x28\xb5\x2f\xfd" << size << md5 << "after the end";
    QTest::newRow("another base") << bytesFor("other", 50000) << patch << size << md5 << "";
    QTest::newRow("one byte more than expected")
        << base << patch << size - 1 << md5 << "more than the";
    QTest::newRow("nothing expected") << base << patch << qint64(0) << md5 << "more than the";
    QTest::newRow("fewer bytes than expected") << base << patch << size + 1 << md5 << "bytes where";
    QTest::newRow("another MD5") << base << patch << size << md5Hex("x") << "MD5";
    QTest::newRow("no base") << QByteArray() << patch << size << md5 << "";
}

void TestPatchApplier::refusesBadPatches()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, patch);
    QFETCH(qint64, size);
    QFETCH(QString, md5);
    QFETCH(QString, reason);
    writeFile(path(QStringLiteral("base")), base);
    writeFile(path(QStringLiteral("patch")), patch);
    QString why;
    QVERIFY(!PatchApplier::apply(path(QStringLiteral("base")), path(QStringLiteral("patch")),
                                 path(QStringLiteral("out")), quint64(size), md5, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    QVERIFY2(!why.isEmpty(), "a refusal says why");
    QVERIFY2(!QFile::exists(path(QStringLiteral("out"))), "a refused output is removed");
}

// A frame that asks for a window beyond the base and the result together:
// zstd itself decodes it, the applier refuses it before it reserves that.
void TestPatchApplier::refusesAWindowBeyondTheFiles()
{
    const QByteArray base = bytesFor("base", 1000);
    const QByteArray result = edited(base);
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    QVERIFY(context);
    QVERIFY(!ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 22)));
    QVERIFY(!ZSTD_isError(ZSTD_CCtx_refPrefix(context, base.constData(), size_t(base.size()))));
    // Streamed with no size given, the window stays as asked.
    QByteArray patch(int(ZSTD_compressBound(size_t(result.size()))), Qt::Uninitialized);
    ZSTD_outBuffer out{patch.data(), size_t(patch.size()), 0};
    ZSTD_inBuffer in{result.constData(), size_t(result.size()), 0};
    QVERIFY(!ZSTD_isError(ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue)));
    QCOMPARE(in.pos, in.size);
    ZSTD_inBuffer none{nullptr, 0, 0};
    QCOMPARE(ZSTD_compressStream2(context, &out, &none, ZSTD_e_end), size_t(0));
    ZSTD_freeCCtx(context);
    patch.truncate(qsizetype(out.pos));

    ZSTD_frameHeader header;
    QCOMPARE(ZSTD_getFrameHeader(&header, patch.constData(), size_t(patch.size())), size_t(0));
    QCOMPARE(header.windowSize, quint64(1) << 22);
    ZSTD_DCtx* const decoder = ZSTD_createDCtx();
    QByteArray plain(result.size(), Qt::Uninitialized);
    QVERIFY(!ZSTD_isError(ZSTD_DCtx_refPrefix(decoder, base.constData(), size_t(base.size()))));
    QCOMPARE(ZSTD_decompressDCtx(decoder, plain.data(), size_t(plain.size()), patch.constData(),
                                 size_t(patch.size())),
             size_t(result.size()));
    ZSTD_freeDCtx(decoder);
    QVERIFY(plain == result);

    PatchApplier applier(base, quint64(result.size()));
    QVERIFY(
        !applier.add(patch.constData(), patch.size(), [](const char*, qsizetype) { return true; }));
    QVERIFY2(applier.problem().contains(QStringLiteral("window")), qPrintable(applier.problem()));
}

void TestPatchApplier::neverWritesThroughAnExistingName()
{
    const QByteArray base = bytesFor("base", 5000);
    const QByteArray result = edited(base);
    writeFile(path(QStringLiteral("base")), base);
    writeFile(path(QStringLiteral("patch")), toolPatch(dir->path(), base, result));
    writeFile(path(QStringLiteral("victim")), "keep");
    QVERIFY(QFile::link(path(QStringLiteral("victim")), path(QStringLiteral("out"))));
    QVERIFY(QFile::link(path(QStringLiteral("base")), path(QStringLiteral("base link"))));
    QString why;
    QVERIFY(!PatchApplier::apply(path(QStringLiteral("base")), path(QStringLiteral("patch")),
                                 path(QStringLiteral("out")), quint64(result.size()),
                                 md5Hex(result), &why));
    QCOMPARE(readFile(path(QStringLiteral("victim"))), QByteArray("keep"));
    QVERIFY(!PatchApplier::apply(path(QStringLiteral("base link")), path(QStringLiteral("patch")),
                                 path(QStringLiteral("out2")), quint64(result.size()),
                                 md5Hex(result), &why));
    QVERIFY2(why.contains(QStringLiteral("base")), qPrintable(why));
}

void TestPatchApplier::windowCoversBaseAndResult()
{
    QCOMPARE(PatchApplier::windowLogFor(0, 0), PatchApplier::MinWindowLog);
    QCOMPARE(PatchApplier::windowLogFor(1024, 1024), 11);
    QCOMPARE(PatchApplier::windowLogFor(1024, 1025), 12);
    QCOMPARE(PatchApplier::windowLogFor(quint64(1) << 30, quint64(1) << 30), 31);
    QCOMPARE(PatchApplier::windowLogFor(quint64(1) << 30, (quint64(1) << 30) + 1), -1);
    QCOMPARE(PatchApplier::windowLogFor(~quint64(0), 1), -1);
    PatchApplier tooLarge(QByteArrayView(), (quint64(1) << 31) + 1);
    QVERIFY(!tooLarge.add("x", 1, [](const char*, qsizetype) { return true; }));
    QVERIFY(!tooLarge.problem().isEmpty());
}
