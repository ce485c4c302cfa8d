/*
 * Holds the files of a release in memory, by section and path, and generates two sample releases
 * whose versions differ in known ways. add() fixes each file's mode from its path, and
 * writeSections() and layOut() write the same files out in two shapes: one directory per section,
 * or the tree of an installed bundle. The generated bytes come from sizes and seeds computed from
 * file number and version, so a file meant to stay unchanged gets the same inputs in both
 * versions.
 */
#include "ReleaseContent.h"

#include "TreeBuilder.h"

const QString ReleaseContent::BinSection = QStringLiteral("bin_macosx");
const QString ReleaseContent::RootDirName = QStringLiteral("Resources");

namespace {

struct DemoDir
{
    const char* dir;
    const char* name; // %1: the file's number
};

// clang-format off
const DemoDir demoDirs[] = {
    {"",                                     "readme_%1.txt"},
    {"lib",                                  "libvox_%1.dylib"},
    {"lib/engines",                          "engine %1.dylib"},
    {"plugins/Sound Banks",                  "bank_%1.dat"},
    {"plugins/effects/reverb",               "preset_%1.xml"},
    {"docs/User Guide",                      "Chapter %1.txt"},
    {"lang/de",                              "strings_%1.qm"},
    {"lang/en",                              "strings_%1.qm"},
    {"skins/Dark Night/images",              "icon %1.png"},
    {"presets/factory/Drums and Percussion", "kit_%1.preset"},
};
// clang-format on
const DemoDir addedDir = {"plugins/instruments/New Synth", "voice %1.dat"};
constexpr int AddedFiles = 24;

// The number goes into the name, so files sharing a directory stay distinct: number 21 in "lib"
// gives "lib/libvox_21.dylib".
QString demoPath(const DemoDir& dir, int number)
{
    const QString name = QString::fromLatin1(dir.name).arg(number);
    const QString directory = QString::fromLatin1(dir.dir);
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

int demoSize(int i)
{
    // Two large files that version 2 changes (a library and a sound bank,
    // both packed), so that the transfers take a moment.
    switch (i) {
    // Both 21 and 3 are multiples of 3, which demo() changes in a later version, and neither is
    // among the numbers it removes. A release of fewer than 22 files lacks the larger one.
    case 21:
        return 1500000;
    case 3:
        return 900000;
    default:
        // Sizes scatter between 100 and 12099 bytes: file 2 gets 100 + 15838 % 12000 = 3938.
        return 100 + (i * 7919) % 12000;
    }
}

QByteArray clientExecutable(int version)
{
    return QByteArrayLiteral("#!/bin/sh\necho 'Voxharbor 3, version ") +
           QByteArray::number(version) + "'\n";
}

} // namespace

void ReleaseContent::add(const QString& section, const QString& path, const QByteArray& bytes)
{
    // Adding a path again within a section replaces the earlier file.
    sections[section].insert(path, File{bytes, installedMode(path)});
}

ReleaseContent::File ReleaseContent::file(const QString& section, const QString& path) const
{
    // An unknown section or path yields a default-constructed File, not an error.
    return sections.value(section).value(path);
}

int ReleaseContent::fileCount() const
{
    int count = 0;
    for (const Section& section : sections)
        count += int(section.size());
    return count;
}

void ReleaseContent::writeSections(const QString& dir) const
{
    for (auto section = sections.cbegin(); section != sections.cend(); ++section)
        for (auto file = section->cbegin(); file != section->cend(); ++file)
            treebuilder::writeFile(dir + QLatin1Char('/') + section.key(), file.key(), file->bytes,
                                   file->mode);
}

void ReleaseContent::layOut(const QString& contentsDir) const
{
    for (auto section = sections.cbegin(); section != sections.cend(); ++section)
        for (auto file = section->cbegin(); file != section->cend(); ++file)
            treebuilder::writeFile(contentsDir, installedPath(section.key(), file.key()),
                                   file->bytes, file->mode);
}

QString ReleaseContent::installedPath(const QString& section, const QString& path)
{
    // Files of the bin section sit directly in Contents and those of any other section below
    // Resources, so "lib/a.dylib" of "client" lands at "Resources/lib/a.dylib".
    return section == BinSection ? path : RootDirName + QLatin1Char('/') + path;
}

int ReleaseContent::installedMode(const QString& path)
{
    static const QStringList executables{QStringLiteral("vedizidav_ura"), QStringLiteral("update"),
                                         QStringLiteral("QtCore"), QStringLiteral("QtGui"),
                                         QStringLiteral("QtNetwork")};
    const QString name = path.section(QLatin1Char('/'), -1);
    // The suffix starts at the first dot, so "libcore.dylib" is executable, while
    // "libcore.1.dylib" has the suffix "1.dylib" and gets the ordinary mode.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (executables.contains(name) || (dot >= 0 && name.mid(dot + 1) == QLatin1String("dylib")))
        return 0755;
    return treebuilder::newFileMode();
}

QStringList ReleaseContent::packPatterns()
{
    return {QStringLiteral("*.dylib"), QStringLiteral("*.dat")};
}

ReleaseContent ReleaseContent::demo(int version, int files)
{
    const QString client = QStringLiteral("client");
    const bool later = version >= 2;
    ReleaseContent release;
    for (int i = 0; i < files; ++i) {
        // Drops 5, 22, 39 and so on. The number is skipped, not reused, so the remaining files
        // keep their paths.
        if (later && i % 17 == 5)
            continue; // removed
        // Every third file takes the new version into its seed, the others keep 1. File 3 has seed
        // 401 in version 1 and 402 in version 2, at the same size.
        const int contentVersion = later && i % 3 == 0 ? version : 1;
        release.add(client, demoPath(demoDirs[i % std::size(demoDirs)], i),
                    treebuilder::varied(demoSize(i), (i + 1) * 100 + contentVersion));
    }
    // These lie in a directory that version 1 does not have, so an update must create directories
    // as well as files.
    if (later)
        for (int j = 0; j < AddedFiles; ++j)
            release.add(client, demoPath(addedDir, j),
                        treebuilder::varied(300 + j * 97, 50000 + j * 10 + version));

    release.add(client, QStringLiteral("libQtCore.so.4"),
                treebuilder::varied(40000, 9000 + (later ? version : 1)));
    // Becomes empty in a later version, which covers a file of zero bytes.
    release.add(client, QStringLiteral("docs/notes.txt"),
                later ? QByteArray() : QByteArrayLiteral("Notes on version 1\n"));
    release.add(BinSection, QStringLiteral("MacOS/vedizidav_ura"), clientExecutable(version));
    release.add(BinSection, QStringLiteral("Info.plist"),
                QByteArrayLiteral("<plist><string>") + QByteArray::number(version) +
                    "</string></plist>\n");
    release.add(BinSection, QStringLiteral("PkgInfo"), QByteArrayLiteral("APPLVOXH"));
    // Present in version 1 only, so that an update also has a file to remove from the bin section.
    if (!later)
        release.add(BinSection, QStringLiteral("MacOS/Crash Reporter"),
                    treebuilder::varied(3000, 77));
    return release;
}

// The paths are the same in every version and each file's content depends on the version, so an
// update replaces all four files and adds or removes none.
ReleaseContent ReleaseContent::small(int version)
{
    const QString client = QStringLiteral("client");
    ReleaseContent release;
    release.add(client, QStringLiteral("readme.txt"),
                QByteArrayLiteral("Voxharbor 3 release ") + QByteArray::number(version) + '\n');
    release.add(client, QStringLiteral("lib/libcore.dylib"),
                treebuilder::varied(20000, 100 + version));
    release.add(client, QStringLiteral("data/Sound Set.dat"),
                treebuilder::varied(5000, 200 + version));
    release.add(BinSection, QStringLiteral("MacOS/vedizidav_ura"), clientExecutable(version));
    return release;
}
