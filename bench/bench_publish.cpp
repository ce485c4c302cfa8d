// Publishes generated releases with update-publish and prints, per release,
// the number and size of the files, the wall time, the publisher's peak
// resident memory, and the time that md5sum plus gzip -k take on the same
// files (md5sum over every file, gzip -k over the files the publisher
// packs), with the ratio of the two times and of the packed sizes. The peak
// should not follow the size of the largest file.
//
//   bench_publish [SMALL_FILES] [LARGE_FILE_MB...]   (defaults: 5000 64 512)
//
// The small files f1*.bin and the large file are packed, at the publisher's
// default level.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Mostly text with some noise, like program files: compressible, but with
// work for the packer.
void fill(QByteArray& block, quint32 seed)
{
    quint32 x = seed * 2654435761u + 1u;
    for (char& byte : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = (x & 7) == 0 ? char(x >> 8) : char('a' + (x >> 11) % 26);
    }
}

bool writeRelease(const QString& root, int smallFiles, qint64 largeBytes)
{
    QByteArray block(64 * 1024, Qt::Uninitialized);
    fill(block, 1);
    for (int i = 0; i < smallFiles; ++i) {
        const QString dir = QString("%1/client/d%2").arg(root).arg(i / 100);
        QDir().mkpath(dir);
        QFile f(QString("%1/f%2.bin").arg(dir).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(block.left(100 + (i * 37) % 4000)) < 0)
            return false;
    }
    QFile large(root + "/client/large.bin");
    if (!large.open(QIODevice::WriteOnly))
        return false;
    for (qint64 written = 0; written < largeBytes; written += block.size()) {
        fill(block, quint32(written >> 16)); // not one repeated block
        if (large.write(block) != block.size())
            return false;
    }
    return true;
}

bool packed(const QString& name)
{
    return name == "large.bin" || name.startsWith("f1");
}

// Runs `program` with `arguments`; false when it fails.
bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

qint64 totalSize(const QString& dir, const QString& suffix)
{
    qint64 total = 0;
    QDirIterator it(dir, {"*" + suffix}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// md5sum over every file and gzip -k over the packed ones; seconds, or -1.
double referenceSeconds(const QString& release, qint64* gzipBytes)
{
    QStringList all;
    QStringList toPack;
    QDirIterator it(release, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all << path;
        if (packed(it.fileName()))
            toPack << path;
    }
    QElapsedTimer clock;
    clock.start();
    if (!runTool("md5sum", all) || !runTool("gzip", QStringList{"-k", "-f"} + toPack))
        return -1;
    const double seconds = clock.elapsed() / 1000.0;
    *gzipBytes = totalSize(release, ".gz");
    for (const QString& path : toPack)
        QFile::remove(path + ".gz");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int smallFiles = args.isEmpty() ? 5000 : args.first().toInt();
    QList<qint64> largeSizes;
    for (const QString& a : args.mid(1))
        largeSizes << a.toLongLong();
    if (largeSizes.isEmpty())
        largeSizes = {64, 512};

    std::printf("%-6s %-6s %-9s %-9s %-9s %-8s %-8s\n", "files", "MiB", "publish s", "md5+gz s",
                "ratio", "size", "RSS MiB");
    for (qint64 largeMb : largeSizes) {
        QTemporaryDir dir;
        if (!writeRelease(dir.filePath("release"), smallFiles, largeMb * 1024 * 1024)) {
            std::fprintf(stderr, "cannot write the release\n");
            return 1;
        }
        std::fflush(stdout);
        QElapsedTimer clock;
        clock.start();
        // A child of its own per run, so that its peak memory is its own.
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            const QByteArray program = UPDATE_PUBLISH;
            const QByteArray key = UPDATER_DEV_PRIVATE_KEY;
            const QByteArray out = QFile::encodeName(dir.filePath("mirror"));
            const QByteArray section =
                "client=" + QFile::encodeName(dir.filePath("release/client"));
            execl(program.constData(), program.constData(), "-t", "1", "-k", key.constData(), "-o",
                  out.constData(), "-s", section.constData(), "--pack", "f1*.bin", "--pack",
                  "large.bin", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage
        {
        };
        wait4(pid, &status, 0, &usage);
        const double publishSeconds = clock.elapsed() / 1000.0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "update-publish failed\n");
            return 1;
        }
        qint64 gzipBytes = 0;
        const double reference = referenceSeconds(dir.filePath("release"), &gzipBytes);
        if (reference <= 0) {
            std::fprintf(stderr, "md5sum or gzip failed\n");
            return 1;
        }
        const qint64 publishedBytes = totalSize(dir.filePath("mirror"), ".gz");
        std::printf("%-6d %-6lld %-9.2f %-9.2f %-9.2f %-8.3f %-8.1f\n", smallFiles + 1, largeMb,
                    publishSeconds, reference, publishSeconds / reference,
                    double(publishedBytes) / double(gzipBytes), usage.ru_maxrss / 1024.0);
    }
    std::printf("ratio: publish time / (md5sum + gzip -k time); size: packed bytes / gzip -k "
                "bytes\n");
    return 0;
}
