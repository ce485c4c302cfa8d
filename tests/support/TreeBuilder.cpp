/*
 * Builds, reads and alters real files for tests. The tree-building helpers report a refusal
 * through fixtureFailed(), while writeFileAt(), readFile() and fileMode() tell the caller by their
 * return value. varied() and damaged() work on bytes in memory and give the same result for the
 * same input.
 */
#include "TreeBuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace treebuilder {

namespace {

void fixtureFailed(const QString& what)
{
    // Marks the current test as failed and returns; it does not leave the calling helper, whose
    // later steps still run.
    QTest::qFail(qPrintable(QStringLiteral("test fixture failed: ") + what), __FILE__, __LINE__);
}

} // namespace

void writeFile(const QString& root, const QString& path, const QByteArray& bytes, int mode)
{
    const QString full = root + QLatin1Char('/') + path;
    if (!QDir().mkpath(QFileInfo(full).path()))
        fixtureFailed(QStringLiteral("mkpath for ") + full);
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fixtureFailed(QStringLiteral("write ") + full);
    // Closing flushes the buffered bytes before the mode changes. The chmod comes last and ignores
    // the umask, so the file ends up with exactly `mode`, even a read-only one.
    file.close();
    if (mode != -1 && ::chmod(QFile::encodeName(full).constData(), mode_t(mode)) != 0)
        fixtureFailed(QStringLiteral("chmod ") + full);
}

bool writeFileAt(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The order matters: the directory must exist before the open can create the file.
    return QDir().mkpath(QFileInfo(path).path()) &&
           file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

void makeDir(const QString& root, const QString& path)
{
    if (!QDir().mkpath(root + QLatin1Char('/') + path))
        fixtureFailed(QStringLiteral("mkpath ") + root + QLatin1Char('/') + path);
}

void makeLink(const QString& root, const QString& path, const QString& target)
{
    const QString full = root + QLatin1Char('/') + path;
    // Neither creates missing directories nor replaces an existing entry; both cases fail the
    // test.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(full).constData()) != 0)
        fixtureFailed(QStringLiteral("symlink ") + full);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A marker instead of empty bytes, so that a missing file does not compare equal to an empty
    // one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

int fileMode(const QString& path)
{
    struct stat status;
    // lstat looks at a link itself, so a dangling link still has a mode here.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

QByteArray gzip(const QByteArray& data)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        fixtureFailed(dir.errorString());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("data.gz")));
    gzFile out = gzopen(path.constData(), "wb9");
    if (!out)
        fixtureFailed(QStringLiteral("gzopen for writing"));
    if (!data.isEmpty() && gzwrite(out, data.constData(), unsigned(data.size())) != data.size())
        fixtureFailed(QStringLiteral("gzwrite"));
    // gzclose writes the remaining data and the gzip trailer, so the file is complete only after
    // it and is read back afterwards.
    if (gzclose(out) != Z_OK)
        fixtureFailed(QStringLiteral("gzclose"));
    return readFile(QFile::decodeName(path));
}

QByteArray damaged(QByteArray bytes)
{
    // XOR with a non-zero value changes each byte it touches. 100 bytes have 50 to 65 flipped, 10
    // bytes only 5 to 9, and empty input stays empty.
    for (int i = bytes.size() / 2; i < bytes.size() / 2 + 16 && i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0x5a);
    return bytes;
}

QByteArray varied(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seed 0 starts from 1, because the shifts and XORs below would never leave zero. Its first
    // step gives 270369, whose low three bits are 1, so the first byte is 'a' + 132 % 26, a 'c'.
    quint32 x = quint32(seed) * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly text with some noise: compressible, but not to nothing.
        bytes[i] = (x & 7) == 0 ? char(x >> 8) : char('a' + (x >> 11) % 26);
    }
    return bytes;
}

QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

namespace {

// Asked once, before any test starts a worker that creates files: umask()
// can only be read by setting it.
int processUmask()
{
    static const int mask = [] {
        const mode_t old = ::umask(022);
        ::umask(old);
        return int(old);
    }();
    return mask;
}

} // namespace

int newFileMode()
{
    // A umask of 022 gives 0644 here and 0755 for directories.
    return 0666 & ~processUmask();
}

int newDirMode()
{
    return 0777 & ~processUmask();
}

} // namespace treebuilder
