// Publishes generated releases with update-publish and prints, per release,
// the number and size of the files, the wall time and the publisher's peak
// resident memory. The peak should not follow the size of the largest file.
//
//   bench_publish [SMALL_FILES] [LARGE_FILE_MB...]   (defaults: 5000 64 512)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

namespace {

bool writeRelease(const QString& root, int smallFiles, qint64 largeBytes)
{
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 24);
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
        block[0] = char(written >> 16); // not one repeated block
        if (large.write(block) != block.size())
            return false;
    }
    return true;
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

    std::printf("%-12s %-10s %-10s %-10s\n", "small files", "large MiB", "seconds", "peak RSS KiB");
    for (qint64 largeMb : largeSizes) {
        QTemporaryDir dir;
        if (!writeRelease(dir.filePath("release"), smallFiles, largeMb * 1024 * 1024)) {
            std::fprintf(stderr, "cannot write the release\n");
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        // A child of its own per run, so that its peak memory is its own.
        const pid_t pid = fork();
        if (pid == 0) {
            const QByteArray program = UPDATE_PUBLISH;
            const QByteArray key = UPDATER_DEV_PRIVATE_KEY;
            const QByteArray out = QFile::encodeName(dir.filePath("mirror"));
            const QByteArray section =
                "client=" + QFile::encodeName(dir.filePath("release/client"));
            execl(program.constData(), program.constData(), "-t", "1", "-k", key.constData(), "-o",
                  out.constData(), "-s", section.constData(), "--pack", "f1*.bin",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage
        {
        };
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "update-publish failed\n");
            return 1;
        }
        std::printf("%-12d %-10lld %-10.2f %-10ld\n", smallFiles + 1, largeMb,
                    clock.elapsed() / 1000.0, usage.ru_maxrss);
    }
    return 0;
}
