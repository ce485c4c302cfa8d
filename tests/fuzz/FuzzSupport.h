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

// Each input gets a file name of its own: the INI reader keeps files it has
// read in a cache and trusts it while size and time stamp look unchanged,
// which two inputs written within the same millisecond can share.
inline QString freshName(const QString& stem)
{
    static quint64 counter = 0;
    return stem + QString::number(++counter);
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
