#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

// What every fuzz target shares: one private temporary directory for the
// whole process, which becomes the system temporary directory, so that the
// code under test reads and writes nothing outside it; a Qt application
// object as the programs have one; and a check that stops the run with a
// readable reason when a result breaks what the code promises.
namespace fuzzsupport {

inline QTemporaryDir& privateDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/updater-fuzz-XXXXXX"));
    return dir;
}

// Called once from LLVMFuzzerInitialize.
inline void initialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    if (!privateDir().isValid()) {
        std::fprintf(stderr, "fuzz: cannot create a private temporary directory: %s\n",
                     qPrintable(privateDir().errorString()));
        std::abort();
    }
    qputenv("TMPDIR", QFile::encodeName(privateDir().path()));
}

inline QString privatePath(const QString& name)
{
    return privateDir().path() + QLatin1Char('/') + name;
}

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        std::fprintf(stderr, "fuzz: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        std::abort();
    }
}

// Writes an INI file for the next input. The INI reader keeps the files it
// has read in a cache and reads one again only when its size or time stamp
// changed, which two inputs of one size written within the same millisecond
// would not show: so every file written here gets a time stamp of its own,
// one second after the previous one. A name of its own for every input
// would do too, but fills the cache, and the allocations that are never
// given back make libFuzzer look for a leak after nearly every input.
inline void writeIniFile(const QString& path, const QByteArray& content)
{
    static qint64 stamp = 946684800; // 2000-01-01
    writeFile(path, content);
    const struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) {
        std::fprintf(stderr, "fuzz: cannot set the time of %s\n", qPrintable(path));
        std::abort();
    }
}

#define FUZZ_REQUIRE(condition, ...)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz: broken promise: %s\n  ", #condition);                      \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

} // namespace fuzzsupport
