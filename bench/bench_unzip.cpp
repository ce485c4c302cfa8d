// Unpacks gzip files of growing size with FileUnzipFunc and prints the
// throughput and the peak resident memory of the process after each run.
// The unpacking streams through a fixed buffer, so the peak should stay
// flat while the files grow.
//
//   bench_unzip [SIZE_MIB...]      (default: 16 64 256; unpacked sizes)
//
// The files go to the system temporary directory ($TMPDIR) and are removed
// afterwards.

#include "PeakRss.h"

#include "fileops/FileUnzipFunc.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <zlib.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Writes `sizeMiB` MiB of half-compressible bytes through zlib one MiB at a
// time, so that making the file does not raise the peak either.
void makeGzip(const QString& path, int sizeMiB)
{
    gzFile out = gzopen(QFile::encodeName(path).constData(), "wb6");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray chunk(MiB, Qt::Uninitialized);
    quint32 x = 12345;
    for (int i = 0; i < sizeMiB; ++i) {
        for (qint64 j = 0; j < MiB; ++j) {
            x = x * 1103515245u + 12345u;
            chunk[j] = (x >> 16) % 4 == 0 ? char(x >> 24) : char('a' + j % 23);
        }
        if (gzwrite(out, chunk.constData(), unsigned(MiB)) != MiB) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
    }
    gzclose(out);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::atoi(argv[i]);
    if (sizes.isEmpty())
        sizes = {16, 64, 256};

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory: %s\n", qPrintable(dir.errorString()));
        return 1;
    }
    std::printf("%10s %12s %10s %12s %14s\n", "unpacked", "packed", "seconds", "MiB/s",
                "peak RSS MiB");
    std::printf("%10s %12s %10s %12s %14.1f   (before any run)\n", "", "", "", "", peakRssMiB());
    for (int sizeMiB : std::as_const(sizes)) {
        const QString gzPath = dir.filePath(QStringLiteral("data.gz"));
        const QString outPath = dir.filePath(QStringLiteral("data"));
        makeGzip(gzPath, sizeMiB);

        QElapsedTimer timer;
        timer.start();
        const bool ok = FileUnzipFunc::unzipFile(LinkSafeFileOps(dir.path()), outPath, gzPath);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!ok || QFileInfo(outPath).size() != sizeMiB * MiB) {
            std::fprintf(stderr, "unpacking %d MiB failed\n", sizeMiB);
            return 1;
        }
        std::printf("%7d MiB %8.1f MiB %10.3f %12.1f %14.1f\n", sizeMiB,
                    QFileInfo(gzPath).size() / double(MiB), seconds, sizeMiB / seconds,
                    peakRssMiB());
        std::fflush(stdout);
        QFile::remove(gzPath);
        QFile::remove(outPath);
    }
    return 0;
}
