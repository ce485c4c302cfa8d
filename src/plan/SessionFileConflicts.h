#pragma once

#include <QHash>
#include <QString>

// Tells whether the files of a plan can lie side by side in the session
// directory (and, claimed by their targets, in the installation). Each entry is fetched to
// <session>/<key>, whatever its section, and the session directory may be on a disk that ignores
// letter case and Unicode normalisation (the default on the client's platform): two keys that are
// equal under those rules share one file there, and a key that another key needs as a directory
// cannot be a file as well.
class SessionFileConflicts
{
public:
    enum Conflict {
        NoConflict,
        SameFile,        // the path is the file of an earlier owner
        FileIsDirectory, // the path is a directory an earlier owner needs
        DirectoryIsFile, // a directory of the path is an earlier owner's file
    };

    // Claims `path` (a relative path with "/" separators) for `owner`. On a
    // conflict nothing is claimed and `otherOwner` names the earlier owner.
    Conflict claim(const QString& path, const QString& owner, QString* otherOwner);

    // Who claimed `path` as a file (under the same rules); empty for nobody.
    QString fileOwner(const QString& path) const { return files.value(folded(path)); }

    // The form under which a disk that ignores case and normalisation
    // compares names.
    static QString folded(const QString& path);

private:
    QHash<QString, QString> files;       // folded path -> owner
    QHash<QString, QString> directories; // folded path -> first owner below it
};
