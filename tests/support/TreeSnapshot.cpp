/*
 * Reads a directory tree into a map from relative path to entry, then compares or edits such maps.
 * take() is the part that reads the disk; the editing methods change just the map and return the
 * snapshot itself, so calls can be chained. Equality compares every field of an entry, so the
 * editing methods must fill them as take() does: hex MD5 and size for files, the raw target for
 * links, and size 0 for anything but a file.
 */
#include "TreeSnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

TreeSnapshot TreeSnapshot::take(const QString& rootPath, const QStringList& skippedTrees)
{
    TreeSnapshot snapshot;
    const QDir root(rootPath);
    // The slash keeps the match to whole path components: "lib" skips "lib" and "lib/a", but not
    // "library".
    const auto skipped = [&](const QString& relative) {
        for (const QString& tree : skippedTrees)
            if (relative == tree || relative.startsWith(tree + QLatin1Char('/')))
                return true;
        return false;
    };
    // Hidden brings in dot files and System brings in dangling links. Links to directories are
    // listed but not entered, as FollowSymlinks is not set.
    QDirIterator it(rootPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!skippedTrees.isEmpty() && skipped(root.relativeFilePath(path)))
            continue;
        struct stat status;
        // An entry that vanished since it was listed is left out.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        Entry entry;
        entry.mode = int(status.st_mode & 07777);
        if (S_ISLNK(status.st_mode)) {
            entry.kind = SymLink;
            // The link's own text, as readlink gives it: two links that
            // resolve alike but read differently are different links.
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(),
                                              size_t(target.size()));
            // readlink adds no terminating zero, so the returned length marks the end; a failure
            // leaves the target empty.
            entry.digest = target.left(length < 0 ? 0 : length);
        } else if (S_ISDIR(status.st_mode)) {
            // The size stays 0, since what a directory reports depends on the file system and not
            // on its contents.
            entry.kind = Dir;
        } else {
            entry.kind = File;
            QFile file(path);
            // An unreadable file keeps an empty digest, which differs from that of an empty file,
            // the MD5 of no bytes.
            if (file.open(QIODevice::ReadOnly)) {
                QCryptographicHash hash(QCryptographicHash::Md5);
                hash.addData(&file);
                entry.digest = hash.result().toHex();
            }
            entry.size = qint64(status.st_size);
        }
        snapshot.entries.insert(root.relativeFilePath(path), entry);
    }
    return snapshot;
}

QString TreeSnapshot::describe(const Entry& entry)
{
    // Octal padded to four digits: 0644 prints as "0644", not "644".
    const QString mode = QString::number(entry.mode, 8).rightJustified(4, QLatin1Char('0'));
    switch (entry.kind) {
    case Dir:
        return QStringLiteral("dir %1").arg(mode);
    case SymLink:
        return QStringLiteral("link -> %1").arg(QString::fromUtf8(entry.digest));
    case File:
        break;
    }
    return QStringLiteral("file %1, %2 bytes, md5 %3")
        .arg(mode)
        .arg(entry.size)
        .arg(QString::fromLatin1(entry.digest));
}

QString TreeSnapshot::diff(const TreeSnapshot& expected) const
{
    QStringList lines;
    // The union of both key lists. A path in both trees appears twice until the duplicates go, and
    // sorting gives the message a stable order.
    QStringList paths = entries.keys() + expected.entries.keys();
    paths.sort();
    paths.removeDuplicates();
    for (const QString& path : std::as_const(paths)) {
        const bool here = entries.contains(path);
        const bool there = expected.entries.contains(path);
        if (here && !there)
            lines << QStringLiteral("  unexpected %1 (%2)").arg(path, describe(entries[path]));
        else if (!here && there)
            lines << QStringLiteral("  missing    %1 (%2)")
                         .arg(path, describe(expected.entries[path]));
        else if (entries[path] != expected.entries[path])
            lines << QStringLiteral("  changed    %1: %2, expected %3")
                         .arg(path, describe(entries[path]), describe(expected.entries[path]));
    }
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("trees differ:\n") + lines.join(QLatin1Char('\n'));
}

// Replaces an entry already at `path`. Parent directories are not added; they need withDir() of
// their own.
TreeSnapshot& TreeSnapshot::withFile(const QString& path, const QByteArray& bytes, int mode)
{
    Entry entry;
    entry.kind = File;
    entry.mode = mode;
    entry.size = bytes.size();
    entry.digest = md5Hex(bytes);
    entries.insert(path, entry);
    return *this;
}

TreeSnapshot& TreeSnapshot::withDir(const QString& path, int mode)
{
    Entry entry;
    entry.kind = Dir;
    entry.mode = mode;
    entries.insert(path, entry);
    return *this;
}

TreeSnapshot& TreeSnapshot::withLink(const QString& path, const QString& target)
{
    Entry entry;
    entry.kind = SymLink;
    // Linux reports 0777 for symbolic links, so this matches what take() finds there.
    entry.mode = 0777;
    // The same byte encoding that readlink returns, so the target compares equal to one read from
    // disk.
    entry.digest = QFile::encodeName(target);
    entries.insert(path, entry);
    return *this;
}

TreeSnapshot& TreeSnapshot::without(const QString& path)
{
    // Removes this one entry; for a directory, the entries below it stay.
    entries.remove(path);
    return *this;
}

TreeSnapshot& TreeSnapshot::withoutTree(const QString& path)
{
    // Removing "a" takes "a" and "a/b" but leaves "ab".
    const QString below = path + QLatin1Char('/');
    entries.removeIf(
        [&](const auto& entry) { return entry.key() == path || entry.key().startsWith(below); });
    return *this;
}

TreeSnapshot& TreeSnapshot::moved(const QString& from, const QString& to)
{
    // An absent `from` changes nothing, and an entry already at `to` is replaced. A directory
    // moves without the entries below it, which keep their old paths.
    if (entries.contains(from))
        entries.insert(to, entries.take(from));
    return *this;
}
