#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// File-system primitives that never follow a symbolic link they did not
// create, and never replace an entry, so that names swapped for links while
// an update runs cannot send its writes, renames or removals anywhere else.
//
// Where a path is resolved: a path below the installation root (as text:
// the root followed by a relative path) is walked from the root one
// component at a time, refusing every link and every ".." on the way, and
// the operation is done relative to the directory reached. Only a leading
// "../" is allowed: it leads to the root's parent, where some files of the
// installation live. The root and its parent are taken as given, links in
// them included. Any other path has its directory part taken as given and
// only its last component protected.
//
// The last component is never followed either: existence is what lstat
// says (a dangling link exists), a rename neither replaces an entry nor
// goes through one, a removal takes the entry itself, and new files are
// created with O_EXCL|O_NOFOLLOW.
//
// Safe to call from any thread.
class LinkSafeFileOps
{
public:
    // Whether anything is at `path`, a dangling link included.
    static bool exists(const QString& path);
    // Whether nothing is at `path` for certain: its directory was reached
    // as described above and holds no entry of that name. A link or a file
    // in the way of the directory leaves it unknown, and so false.
    static bool isAbsent(const QString& path);
    // Whether `path` is a directory itself, not a link to one.
    static bool isDirectory(const QString& path);

    // Moves `from` to `to`, never replacing an entry at `to`: one rename
    // with RENAME_NOREPLACE where the file system supports it, otherwise
    // renameByLink().
    static bool rename(const QString& from, const QString& to);
    // The fallback for file systems without RENAME_NOREPLACE: a hard link
    // under the new name, then the removal of the old one (the link is
    // taken back if that fails). Refuses directories, which cannot be moved
    // this way.
    static bool renameByLink(const QString& from, const QString& to);
    // Removes the entry at `path` (a link itself, not what it points to);
    // never a directory.
    static bool removeFile(const QString& path);
    // Removes the directory at `path` if it is empty; never a link.
    static bool removeDir(const QString& path);
    // Creates the directory `path` (one level; mode 0777 less the umask).
    static bool makeDir(const QString& path);
    // Sets the permission bits of the regular file at `path`; a link or
    // anything other than a regular file is refused.
    static bool setPermissions(const QString& path, mode_t mode);

    // The inode number of the entry at `path` (a link itself, not what it
    // points to); false when nothing is there.
    static bool inodeOf(const QString& path, quint64* inode);
    // Whether `a` and `b` are one file under two names (the state a rename
    // by link leaves when it is interrupted between its two steps).
    static bool isSameFile(const QString& a, const QString& b);
    // Syncs the directory that holds `path`'s last component to disk, so
    // that entries made, renamed or removed in it last through a power
    // loss. False with errno set when it could not be synced.
    static bool syncDirectoryOf(const QString& path);
    // Syncs the contents of the regular file at `path` to disk; a link or
    // anything other than a regular file is refused. False with errno set
    // when it could not be synced.
    static bool syncFile(const QString& path);

    // For writing beside an entry: the directory that holds `path`'s last
    // component, reached as described above, and that component's name.
    // Returns -1 with errno set when the directory cannot be reached that
    // way; the caller closes the descriptor.
    static int openParent(const QString& path, QByteArray& name);
    // Creates the file `name` in `dirFd` and opens it for writing; fails
    // when any entry, a link included, has that name.
    static int createExclusive(int dirFd, const QByteArray& name, mode_t mode);
    // rename() relative to two open directories.
    static bool renameAt(int fromDirFd, const QByteArray& from, int toDirFd, const QByteArray& to);

    // A name for a scratch file or a set-aside entry: short, always of the
    // same length, and not expected to be taken.
    static QString freshName();
};
