#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// One client release as its vendor builds it: the files of every section,
// with their bytes and the permission bits the updater gives them when it
// installs them. It writes the release directories that update-publish
// reads, and lays the release out as an installed client bundle: the files
// of "bin_macosx" in the bundle's Contents, those of every other section in
// Contents/Resources, the installation root.
class ReleaseContent
{
public:
    struct File
    {
        QByteArray bytes;
        int mode = 0;
    };
    using Section = QMap<QString, File>;

    static const QString BinSection;
    static const QString RootDirName; // "Resources", below Contents

    // A file with the mode the updater installs it with.
    void add(const QString& section, const QString& path, const QByteArray& bytes);
    File file(const QString& section, const QString& path) const;
    const QMap<QString, Section>& getSections() const { return sections; }
    int fileCount() const;

    // `dir`/<section>/<path> for every file.
    void writeSections(const QString& dir) const;
    // The installed client below `contentsDir`, the bundle's Contents.
    void layOut(const QString& contentsDir) const;
    // Where a file lies relative to Contents once installed.
    static QString installedPath(const QString& section, const QString& path);

    // What the updater leaves a file it installs with: rwxr-xr-x for the
    // client's executables and libraries, else what a new file gets.
    static int installedMode(const QString& path);
    // The --pack patterns that go with the generated releases.
    static QStringList packPatterns();

    // A release of a few hundred files in nested directories, names with
    // spaces, packed libraries and sound banks, the client executable in
    // "bin_macosx" and the special file libQtCore.so.4 at the root. Version
    // 2 changes a third of version 1's files, adds new ones in a new
    // directory, removes some and empties one. With fewer `files` the same
    // release is made smaller (both large files stay, from 22 files on).
    static constexpr int DemoFiles = 300;
    static ReleaseContent demo(int version, int files = DemoFiles);
    // A handful of files, every one different in every version.
    static ReleaseContent small(int version);

private:
    QMap<QString, Section> sections;
};
