#pragma once

#include <QHash>
#include <QString>

// Tells whether the files of a plan can lie side by side in the session
// directory (and, claimed by their targets, in the installation). Each entry is fetched to
// <session>/<key>, whatever its section, and the session directory may be on a disk that ignores
// letter case and Unicode normalisation (the default on the client's platform): two keys that are
// equal under those rules share one file there, and a key that another key needs as a directory
// cannot be a file as well.
//
// A product ini of 100,000 files claims that many paths, so a claim is kept
// as 24 bytes: its owner, a number the caller gives it, and a 128-bit key
// of the folded path (two independently seeded hashes). Two folded paths
// that differ can share a key only by a chance of about 1 in 2^128 for
// each pair, and then a release is refused that could have passed, never
// the other way round.
class SessionFileConflicts
{
public:
    enum Conflict {
        NoConflict,
        SameFile,        // the path is the file of an earlier owner
        FileIsDirectory, // the path is a directory an earlier owner needs
        DirectoryIsFile, // a directory of the path is an earlier owner's file
    };
    // No owner: what fileOwner() gives for a path nobody claimed.
    static constexpr qsizetype Nobody = -1;

    SessionFileConflicts();

    // Claims `path` (a relative path with "/" separators) for `owner`, a
    // number of the caller's that is not Nobody. On a conflict nothing is
    // claimed and `otherOwner` is the earlier owner.
    Conflict claim(const QString& path, qsizetype owner, qsizetype* otherOwner);

    // Who claimed `path` as a file (under the same rules); Nobody for
    // nobody.
    qsizetype fileOwner(const QString& path) const
    {
        return files.value(keyOf(folded(path)), Nobody);
    }

    // The form under which a disk that ignores case and normalisation
    // compares names.
    static QString folded(const QString& path);

private:
    struct Key
    {
        quint64 first = 0;
        quint64 second = 0;
        bool operator==(const Key& other) const
        {
            return first == other.first && second == other.second;
        }
        friend size_t qHash(const Key& key, size_t seed)
        {
            return qHashMulti(seed, key.first, key.second);
        }
    };
    Key keyOf(QStringView foldedPath) const;

    const size_t firstSeed;
    const size_t secondSeed;
    QHash<Key, qsizetype> files;       // folded path -> owner
    QHash<Key, qsizetype> directories; // folded path -> first owner below it
};
