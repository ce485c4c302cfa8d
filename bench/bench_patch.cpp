// bench_patch: the memory of applying a binary patch to a large file, as
// the updater applies it (PatchApplier::apply), with anonymous memory and
// pages of files reported apart.
//
//   bench_patch [--size-mib N]... [--dir PARENT]
//
// For each size (default 256 and 1024 MiB) it writes a base file, a result
// that differs from it in scattered edits and one inserted MiB, makes the
// patch with zstd's own tool, and applies it in a process of its own while
// sampling that process's resident memory every 5 ms.

#include "crypto/Md5.h"
#include "patch/PatchApplier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

struct Peaks
{
    double anonMiB = 0;
    double fileMiB = 0;
    double totalMiB = 0;
};

quint64 nextRandom(quint64& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Text-like bytes that compress a little, as a binary does.
QByteArray block(quint64& state, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; i += 8) {
        const quint64 word = nextRandom(state) & 0x3f3f3f3f3f3f3f3full;
        std::memcpy(bytes.data() + i, &word, size_t(std::min(8, size - i)));
    }
    return bytes;
}

bool writeFiles(const QString& basePath, const QString& resultPath, qint64 sizeMiB,
                QByteArray* resultMd5)
{
    QFile base(basePath);
    QFile result(resultPath);
    if (!base.open(QIODevice::WriteOnly) || !result.open(QIODevice::WriteOnly))
        return false;
    quint64 state = 0x9e3779b97f4a7c15ull;
    quint64 edits = 12345;
    Md5 md5;
    for (qint64 mib = 0; mib < sizeMiB; ++mib) {
        QByteArray bytes = block(state, 1 << 20);
        base.write(bytes);
        // A few edits in every MiB, and one MiB of new bytes halfway.
        for (int e = 0; e < 4; ++e)
            bytes[int(nextRandom(edits) % quint64(bytes.size()))] = 'E';
        if (mib == sizeMiB / 2) {
            const QByteArray inserted = block(edits, 1 << 20);
            result.write(inserted);
            md5.addData(inserted);
        }
        result.write(bytes);
        md5.addData(bytes);
    }
    *resultMd5 = md5.result().toHex();
    return base.flush() && result.flush();
}

Peaks sampleWhileRunning(QProcess& process)
{
    Peaks peaks;
    const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
    while (process.state() != QProcess::NotRunning) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() < 2)
                    continue;
                const double mib = fields[1].toDouble() / 1024.0;
                if (fields[0] == "RssAnon:")
                    peaks.anonMiB = std::max(peaks.anonMiB, mib);
                else if (fields[0] == "RssFile:")
                    peaks.fileMiB = std::max(peaks.fileMiB, mib);
                else if (fields[0] == "VmRSS:")
                    peaks.totalMiB = std::max(peaks.totalMiB, mib);
            }
        }
        process.waitForFinished(5);
    }
    return peaks;
}

int applyMode(const QStringList& arguments)
{
    // base patch output size md5
    QString why;
    const bool ok = PatchApplier::apply(arguments[0], arguments[1], arguments[2],
                                        arguments[3].toULongLong(), arguments[4], &why);
    if (!ok)
        std::fprintf(stderr, "bench_patch: %s\n", qPrintable(why));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--apply") && arguments.size() == 6)
        return applyMode(arguments.mid(1));
    QList<qint64> sizes;
    QString parent;
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--size-mib"))
            sizes << arguments[i + 1].toLongLong();
        else if (arguments[i] == QLatin1String("--dir"))
            parent = arguments[i + 1];
    }
    if (sizes.isEmpty())
        sizes = {256, 1024};
    std::printf("Applying a patch as the updater does: peak resident memory of the applying "
                "process\n  file MiB  patch KiB  wall s  anonymous MiB  file pages MiB  total "
                "MiB\n");
    for (const qint64 size : sizes) {
        QTemporaryDir dir(parent.isEmpty()
                              ? QDir::tempPath() + QStringLiteral("/bench_patch-XXXXXX")
                              : parent + QStringLiteral("/bench_patch-XXXXXX"));
        const QString base = dir.filePath(QStringLiteral("base"));
        const QString result = dir.filePath(QStringLiteral("result"));
        const QString patch = dir.filePath(QStringLiteral("patch"));
        QByteArray md5;
        if (!dir.isValid() || !writeFiles(base, result, size, &md5)) {
            std::fprintf(stderr, "bench_patch: cannot write the files\n");
            return 1;
        }
        QProcess maker;
        maker.start(QStringLiteral("zstd"),
                    {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-3"),
                     QStringLiteral("--long=31"), QStringLiteral("--patch-from=") + base, result,
                     QStringLiteral("-o"), patch});
        if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
            std::fprintf(stderr, "bench_patch: zstd failed: %s\n",
                         maker.readAllStandardError().constData());
            return 1;
        }
        const qint64 resultSize = QFileInfo(result).size();
        QFile::remove(result);
        QProcess applier;
        QElapsedTimer clock;
        clock.start();
        applier.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--apply"), base, patch, dir.filePath(QStringLiteral("out")),
                       QString::number(resultSize), QString::fromLatin1(md5)});
        applier.waitForStarted();
        const Peaks peaks = sampleWhileRunning(applier);
        const double wall = double(clock.elapsed()) / 1000.0;
        if (applier.exitCode() != 0) {
            std::fprintf(stderr, "%s", applier.readAllStandardError().constData());
            return 1;
        }
        std::printf("  %8lld  %9lld  %6.2f  %13.1f  %14.1f  %9.1f\n", size,
                    QFileInfo(patch).size() / 1024, wall, peaks.anonMiB, peaks.fileMiB,
                    peaks.totalMiB);
        std::fflush(stdout);
    }
    std::printf("  target: anonymous memory below 50 MiB at every size\n");
    return 0;
}
