#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

// Two versions of a client made of real compiled code, as a release pair
// whose binary differences mean something: C++ sources generated from a
// seed (hundreds of functions over dozens of files, with tables, string
// literals, calls and function-pointer arrays), compiled with g++ -O2 into
// stripped shared libraries and an executable that links them, plus
// resource files (images of random bytes, sound banks, text and JSON).
//
// Version 2 changes the constants of about one function in twenty, adds a
// few functions, drops one source file, edits or appends to a few resources,
// replaces one image, removes one and adds three files; everything else is
// byte for byte the same (the object files of unchanged sources are reused,
// as a build system would).
//
// Each version is laid out as update-publish takes it, one directory per
// section: `N/client` (the installation root, Vox.app/Contents/Resources)
// and `N/bin_macosx` (its parent: MacOS/vedizidav_ura and Frameworks/).
class CompiledRelease
{
public:
    struct Options
    {
        quint64 seed = 20270103;
        int libraries = 10;
        int filesPerLibrary = 12;
        int functionsPerFile = 40;
        int images = 120;
        int banks = 8;
    };

    explicit CompiledRelease(const Options& options);

    // Writes the sources and resources of both versions below `root`,
    // compiles them with up to `jobs` compilers at once and lays out
    // `root`/1 and `root`/2. Throws std::runtime_error on failure, with the
    // compiler's output in `root`/build/compile.log.
    void build(const QString& root, int jobs) const;

    static QStringList sections()
    {
        return {QStringLiteral("client"), QStringLiteral("bin_macosx")};
    }
    static QStringList packPatterns() { return {QStringLiteral("*.dylib")}; }

private:
    enum Kind { Image, Bank, Text, Json };
    enum Edit { Same, InPlace, Appended, Replaced };
    struct Resource
    {
        QString path;
        Kind kind = Image;
        qint64 size = 0;
        quint64 content = 0;
        Edit edit = Same;
    };

    quint64 mix(std::initializer_list<quint64> values) const;
    bool hasFile(int version, int library, int file) const;
    int functionCount(int version, int library, int file) const;
    QByteArray function(int version, int library, int file, int index) const;
    QByteArray sourceFile(int version, int library, int file) const;
    QByteArray libraryEntry(int version, int library) const;
    QByteArray mainSource() const;
    QList<Resource> resources(int version) const;
    QByteArray resourceBytes(const Resource& resource) const;
    void writeResources(int version, const QString& dir) const;
    void compile(int version, const QString& root, int jobs) const;

    Options options;
};
