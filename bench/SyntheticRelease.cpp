#include "SyntheticRelease.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 FirstStamp = 1700000000;
constexpr qint64 SecondStamp = FirstStamp + 86400;
constexpr qint64 SmallFileCap = 16ll << 20;
// Half of gzip's 32 KiB window: about three quarters of what fill() makes is copied from here, so
// many pieces come round again within reach.
constexpr int DictionarySize = 16384;

quint64 splitmix(quint64& state)
{
    quint64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Random
{
public:
    explicit Random(quint64 seed)
        : state(seed)
    {}
    quint64 next() { return splitmix(state); }
    // The top 53 bits fill a double's precision exactly, so the result is at least 0 and always
    // below 1.
    double uniform() { return double(next() >> 11) / double(1ull << 53); }
    double normal()
    {
        // uniform() can return 0, whose logarithm is infinite; the floor keeps the result within
        // about 7.4 of zero.
        const double u = std::max(uniform(), 1e-12);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
    }
    // n must be above zero, as the remainder of a division by zero is undefined.
    int below(int n) { return int(next() % quint64(n)); }

private:
    quint64 state;
};

// Words of a small alphabet: what the packed files' bytes are mostly made
// of, so that gzip finds repeats within its window.
const char* dictionary()
{
    // Built once, on first use, from a fixed seed: the words are the same for every release, and
    // the pointer stays valid until the process ends.
    static const QByteArray bytes = [] {
        QByteArray d(DictionarySize, Qt::Uninitialized);
        Random random(42);
        for (int i = 0; i < d.size(); ++i)
            d[i] = char("etaoinshrdlu _-.:/0123456789ETAOIN"[random.below(34)]);
        return d;
    }();
    return bytes.constData();
}

// A long-tailed size: most files a few kilobytes, some megabytes.
double rawSize(Random& random)
{
    // The median is e^9, about 8 kB, and one deviation up is e^11, about 60 kB; generate() scales
    // these to the wanted total.
    return std::exp(9.0 + 2.0 * random.normal());
}

QString directoryFor(Random& random)
{
    static const char* const tops[] = {"lib",    "plugins",    "resources", "sounds",
                                       "locale", "Help Files", "data",      "skins"};
    const QString top = QString::fromLatin1(tops[random.below(8)]);
    const int depth = random.below(3);
    QString dir = top;
    if (depth >= 1)
        dir += QStringLiteral("/group %1").arg(random.below(8));
    if (depth >= 2)
        dir += QStringLiteral("/set-%1").arg(random.below(6));
    return dir;
}

// The suffix and the packed flag are chosen together, because packPatterns() knows packed files by
// suffix alone.
QString suffixFor(Random& random, double packedShare, bool* packed)
{
    *packed = random.uniform() < packedShare;
    if (*packed)
        return random.below(2) ? QStringLiteral(".dylib") : QStringLiteral(".bank");
    static const char* const plain[] = {".dat", ".png", ".txt", ".pak", ".qm"};
    return QString::fromLatin1(plain[random.below(5)]);
}

bool byPath(const SyntheticRelease::File& a, const SyntheticRelease::File& b)
{
    return a.path < b.path;
}

} // namespace

// A block depends only on the content number and its own index, so any piece can be made without
// the ones before it. An offset inside a block would be rounded down to the block's start; size
// may be anything, and the last block is cut short.
void SyntheticRelease::fill(quint64 content, qint64 offset, char* data, qint64 size)
{
    const char* dict = dictionary();
    char block[BlockSize];
    for (qint64 blockIndex = offset / BlockSize; size > 0; ++blockIndex) {
        quint64 state = content * 0xD1B54A32D192ED03ull + quint64(blockIndex);
        for (int at = 0; at < BlockSize; at += 16) {
            const quint64 r = splitmix(state);
            // Three values in four copy 16 bytes of the dictionary, the fourth gives 16 random
            // bytes that do not compress. The start uses higher bits than the test does, and stays
            // at or below 16367, so the copy ends inside the 16384 bytes.
            if (r & 3) {
                std::memcpy(block + at, dict + (r >> 16) % (DictionarySize - 16), 16);
            } else {
                const quint64 a = splitmix(state), b = splitmix(state);
                std::memcpy(block + at, &a, 8);
                std::memcpy(block + at + 8, &b, 8);
            }
        }
        const qint64 n = std::min(size, BlockSize);
        std::memcpy(data, block, size_t(n));
        data += n;
        size -= n;
    }
}

SyntheticRelease SyntheticRelease::generate(const Options& options)
{
    SyntheticRelease release;
    Random random(options.seed);
    // Each new or changed file takes the next number, and a file's size changes only together with
    // its number.
    quint64 nextContent = options.seed * 1000003ull;

    qint64 largeTotal = 0;
    for (int i = 0; i < options.largeSizes.size(); ++i) {
        File file;
        // The first stays, the last is packed, the ones between change.
        if (i == 0)
            file.path = QStringLiteral("data/world.pak");
        else if (i == options.largeSizes.size() - 1)
            file.path = QStringLiteral("sounds/ambience.bank");
        else
            file.path = QStringLiteral("data/textures-%1.pak").arg(i);
        file.size = options.largeSizes[i];
        file.content = ++nextContent;
        file.packed = file.path.endsWith(QLatin1String(".bank"));
        largeTotal += file.size;
        release.v1 << file;
    }

    const int smallCount = std::max(0, options.fileCount - int(options.largeSizes.size()));
    QList<double> raw;
    double rawTotal = 0;
    // Sizes for the added files are drawn here too but left out of rawTotal, so version 1 alone is
    // fitted to totalBytes. With the defaults that is 2997 small files, 90 added and one spare.
    // The added count must match the one used further down, or sizeAt() would read past the list.
    for (int i = 0; i < smallCount + int(options.fileCount * options.addedShare) + 1; ++i) {
        raw << rawSize(random);
        if (i < smallCount)
            rawTotal += raw.last();
    }
    // With the defaults, 600 MiB less 350 MiB of large files leaves 250 MiB for the small ones.
    // Large files that use up the total leave the small ones empty.
    const double scale =
        rawTotal > 0 ? double(std::max<qint64>(0, options.totalBytes - largeTotal)) / rawTotal : 0;
    // What the cap cuts off is not shared out again, so the total can end below totalBytes.
    auto sizeAt = [&](int i) {
        return std::min<qint64>(SmallFileCap, qint64(std::llround(raw[i] * scale)));
    };

    for (int i = 0; i < smallCount; ++i) {
        File file;
        // One name in ten contains a space, as in "Item 0003"; the index keeps paths from
        // colliding.
        const QString stem = i % 10 == 3 ? QStringLiteral("Item %1") : QStringLiteral("file-%1");
        file.path = directoryFor(random) + QLatin1Char('/') + stem.arg(i, 4, 10, QLatin1Char('0')) +
                    suffixFor(random, options.packedShare, &file.packed);
        file.size = sizeAt(i);
        file.content = ++nextContent;
        release.v1 << file;
    }

    // This has to run before the sort: only in the order of creation do the first indexes belong
    // to the large files.
    for (int i = 0; i < release.v1.size(); ++i) {
        File file = release.v1[i];
        const bool large = i < options.largeSizes.size();
        // One draw settles a small file's fate: by default below 0.02 it is removed, below 0.32
        // changed, otherwise kept.
        const double r = random.uniform();
        if (!large && r < options.removedShare)
            continue;
        const bool changed = large ? i > 0 : r < options.removedShare + options.changedShare;
        if (changed) {
            file.content = ++nextContent;
            // The new size is 0.7 to 1.3 times the old one, so 1000 bytes become 700 to 1299.
            if (!large)
                file.size = qint64(double(file.size) * (0.7 + 0.6 * random.uniform()));
        }
        release.v2 << file;
    }
    const int added = int(options.fileCount * options.addedShare);
    for (int i = 0; i < added; ++i) {
        File file;
        bool packed = false;
        const QString suffix = suffixFor(random, options.packedShare, &packed);
        // No version 1 path starts with "addons", so an added file cannot replace an existing one.
        file.path =
            QStringLiteral("addons/pack %1/new-%2").arg(i % 7).arg(i, 4, 10, QLatin1Char('0')) +
            suffix;
        file.packed = packed;
        file.size = sizeAt(smallCount + i);
        file.content = ++nextContent;
        release.v2 << file;
    }

    std::sort(release.v1.begin(), release.v1.end(), byPath);
    std::sort(release.v2.begin(), release.v2.end(), byPath);
    for (const File& file : std::as_const(release.v1))
        release.v1Content.insert(file.path, file.content);
    return release;
}

SyntheticRelease SyntheticRelease::uniform(int count, qint64 size, bool packed, quint64 seed)
{
    SyntheticRelease release;
    for (int i = 0; i < count; ++i) {
        File file;
        // A hundred files share a directory: number 1234 becomes d012/f01234 plus the suffix.
        file.path = QStringLiteral("d%1/f%2%3")
                        .arg(i / 100, 3, 10, QLatin1Char('0'))
                        .arg(i, 5, 10, QLatin1Char('0'))
                        .arg(packed ? QStringLiteral(".bank") : QStringLiteral(".dat"));
        file.size = size;
        file.content = seed * 1000003ull + quint64(i);
        file.packed = packed;
        release.v2 << file;
    }
    std::sort(release.v2.begin(), release.v2.end(), byPath);
    return release;
}

SyntheticRelease SyntheticRelease::replacingAll(int count, qint64 size, quint64 seed)
{
    SyntheticRelease release = uniform(count, size, false, seed);
    release.v1 = release.v2;
    release.v2.clear();
    for (int i = 0; i < release.v1.size(); ++i) {
        if (i % 10 == 9)
            continue;
        File file = release.v1[i];
        file.content = (seed + 1) * 1000003ull + quint64(i);
        release.v2 << file;
    }
    return release;
}

QStringList SyntheticRelease::removedPaths() const
{
    QSet<QString> kept;
    for (const File& file : v2)
        kept.insert(file.path);
    QStringList removed;
    for (const File& file : v1)
        if (!kept.contains(file.path))
            removed << file.path;
    return removed;
}

QStringList SyntheticRelease::packPatterns()
{
    // These must cover the suffixes given to packed files in suffixFor(), generate() and
    // uniform().
    return {QStringLiteral("*.dylib"), QStringLiteral("*.bank")};
}

qint64 SyntheticRelease::totalSize(int v) const
{
    qint64 total = 0;
    for (const File& file : version(v))
        total += file.size;
    return total;
}

qint64 SyntheticRelease::stampOf(int v, const File& file, const SyntheticRelease& release)
{
    if (v == 1)
        return FirstStamp;
    // A path that version 1 lacks yields the default, which matches no ordinary content number, so
    // added files get the second stamp just as changed ones do.
    return release.v1Content.value(file.path, ~0ull) == file.content ? FirstStamp : SecondStamp;
}

// Stops at the first failure and leaves what was written so far in place.
bool SyntheticRelease::write(int v, const QString& root, const QString& linkFrom)
{
    QSet<QString> made;
    for (const File& file : version(v)) {
        const QString path = root + QLatin1Char('/') + file.path;
        const QString dir = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (!made.contains(dir)) {
            if (!QDir().mkpath(dir))
                return false;
            made.insert(dir);
        }
        const bool same = v == 2 && v1Content.value(file.path, ~0ull) == file.content;
        // A link shares the old file's mode and time stamp, so nothing more is set. If linking
        // fails, for example across file systems, the file is written out in full instead.
        if (same && !linkFrom.isEmpty() && digests.contains(file.content)) {
            const QByteArray from = QFile::encodeName(linkFrom + QLatin1Char('/') + file.path);
            if (::link(from.constData(), QFile::encodeName(path).constData()) == 0)
                continue;
        }
        if (!writeFile(file, path, stampOf(v, file, *this)))
            return false;
    }
    return true;
}

bool SyntheticRelease::writeFile(const File& file, const QString& path, qint64 stamp)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // The umask can narrow the mode given to open(), and a file that already existed keeps its old
    // one.
    bool ok = ::fchmod(fd, 0644) == 0;
    // The buffer is 256 blocks long, which keeps every offset at the block boundary fill() needs.
    // An empty file skips the loop and gets the MD5 of no bytes.
    for (qint64 offset = 0; ok && offset < file.size; offset += buffer.size()) {
        const qint64 n = std::min<qint64>(buffer.size(), file.size - offset);
        fill(file.content, offset, buffer.data(), n);
        hash.addData(QByteArrayView(buffer.constData(), n));
        ok = ::write(fd, buffer.constData(), size_t(n)) == n;
    }
    // Stamped after the last write, which would otherwise move the modification time again.
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ok = ::futimens(fd, times) == 0 && ok;
    // The call comes before "&& ok" so that the descriptor is closed even after an earlier
    // failure.
    ok = ::close(fd) == 0 && ok;
    // Recorded only for a complete file, since write() takes a known digest as leave to link.
    if (ok)
        digests.insert(file.content, QString::fromLatin1(hash.result().toHex()));
    return ok;
}
