#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// What a directory tree holds: every entry below the root by relative path,
// with its kind, its permission bits and, for files, its size and digest
// (symbolic links: their target text; they are not followed). Two snapshots
// compare equal exactly when the trees are byte- and mode-identical, and
// diff() says how they differ in a form fit for a failure message:
//
//     QVERIFY2(after == before, qPrintable(after.diff(before)));
//
// Snapshots can also be edited into the tree a test expects.
class TreeSnapshot
{
public:
    enum Kind { File, Dir, SymLink };

    struct Entry
    {
        Kind kind = File;
        int mode = 0; // permission bits, 07777
        qint64 size = 0;
        QByteArray digest; // MD5 hex of a file's bytes; a link's target
        bool operator==(const Entry& other) const
        {
            return kind == other.kind && mode == other.mode && size == other.size &&
                   digest == other.digest;
        }
        bool operator!=(const Entry& other) const { return !(*this == other); }
    };

    TreeSnapshot() = default;
    // `skippedTrees`: relative paths of entries left out with everything
    // below them (nothing in them is read).
    static TreeSnapshot take(const QString& rootPath, const QStringList& skippedTrees = {});

    bool operator==(const TreeSnapshot& other) const { return entries == other.entries; }
    bool operator!=(const TreeSnapshot& other) const { return !(*this == other); }

    // One line per path that differs, "expected" being `other`; empty when
    // the trees are equal.
    QString diff(const TreeSnapshot& expected) const;

    // Editing into an expected tree; paths relative to the root.
    TreeSnapshot& withFile(const QString& path, const QByteArray& bytes, int mode);
    TreeSnapshot& withDir(const QString& path, int mode);
    TreeSnapshot& withLink(const QString& path, const QString& target);
    TreeSnapshot& without(const QString& path);
    // The entry and everything below it.
    TreeSnapshot& withoutTree(const QString& path);
    // Moves an entry, e.g. an installed file to its displaced "_old_" name.
    TreeSnapshot& moved(const QString& from, const QString& to);

    bool contains(const QString& path) const { return entries.contains(path); }
    Entry entry(const QString& path) const { return entries.value(path); }
    const QMap<QString, Entry>& getEntries() const { return entries; }

private:
    static QString describe(const Entry& entry);

    QMap<QString, Entry> entries;
};
