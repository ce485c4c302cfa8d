#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// File-system primitives that never follow a symbolic link they did not
// create, and never replace an entry, so that names swapped for links while
// an update runs cannot send its writes, renames or removals anywhere else.
//
// Where a path is resolved: a path below the installation root given at
// construction (as text: the root followed by a relative path) is walked
// from the root one component at a time, refusing every link and every
// ".." on the way, and the operation is done relative to the directory
// reached. Only a leading "../" is allowed: it leads to the root's parent,
// where some files of the installation live. The root and its parent are
// taken as given, links in them included. Any other path has its directory
// part taken as given and only its last component protected.
//
// The last component is never followed either: existence is what lstat
// says (a dangling link exists), a rename neither replaces an entry nor
// goes through one, a removal takes the entry itself, and new files are
// created with O_EXCL|O_NOFOLLOW.
//
// Cheap to make and to copy; safe to use from any thread.
class LinkSafeFileOps
{
public:
    // `root`: the installation root (empty: every path is protected only at
    // its last component).
    explicit LinkSafeFileOps(const QString& root);

    QString getRoot() const { return root; }

    // Whether anything is at `path`, a dangling link included.
    bool exists(const QString& path) const;
    // Whether nothing is at `path` for certain: its directory was reached
    // as described above and holds no entry of that name. A link or a file
    // in the way of the directory leaves it unknown, and so false.
    bool isAbsent(const QString& path) const;
    // Whether `path` is a directory itself, not a link to one.
    bool isDirectory(const QString& path) const;

    // Moves `from` to `to`, never replacing an entry at `to`: one exclusive
    // rename where the platform and the file system have one, otherwise
    // renameByLink().
    bool rename(const QString& from, const QString& to) const;
    // The fallback for file systems without an exclusive rename: a hard link
    // under the new name, then the removal of the old one (the link is
    // taken back if that fails). Refuses directories, which cannot be moved
    // this way.
    bool renameByLink(const QString& from, const QString& to) const;
    // Removes the entry at `path` (a link itself, not what it points to);
    // never a directory.
    bool removeFile(const QString& path) const;
    // Removes the directory at `path` if it is empty; never a link.
    bool removeDir(const QString& path) const;
    // Creates the directory `path` (one level; mode 0777 less the umask).
    bool makeDir(const QString& path) const;
    // Sets the permission bits of the regular file at `path`; a link or
    // anything other than a regular file is refused.
    bool setPermissions(const QString& path, mode_t mode) const;

    // The inode number of the entry at `path` (a link itself, not what it
    // points to); false when nothing is there.
    bool inodeOf(const QString& path, quint64* inode) const;
    // Whether `a` and `b` are one file under two names (the state a rename
    // by link leaves when it is interrupted between its two steps).
    bool isSameFile(const QString& a, const QString& b) const;
    // Syncs the directory that holds `path`'s last component to disk, so
    // that entries made, renamed or removed in it last through a power
    // loss. False with errno set when it could not be synced.
    bool syncDirectoryOf(const QString& path) const;
    // Syncs the contents of the regular file at `path` to disk; a link or
    // anything other than a regular file is refused. False with errno set
    // when it could not be synced.
    bool syncFile(const QString& path) const;

    // For writing beside an entry: the directory that holds `path`'s last
    // component, reached as described above, and that component's name.
    // Returns -1 with errno set when the directory cannot be reached that
    // way; the caller closes the descriptor.
    int openParent(const QString& path, QByteArray& name) const;

    // Creates the file `name` in `dirFd` (AT_FDCWD: a path) and opens it for
    // writing; fails when any entry, a link included, has that name.
    static int createExclusive(int dirFd, const QByteArray& name, mode_t mode);
    // The same, open for reading too (a file to be mapped).
    static int createExclusiveReadWrite(int dirFd, const QByteArray& name, mode_t mode);
    // rename() relative to two open directories, never replacing an entry.
    static bool renameAt(int fromDirFd, const QByteArray& from, int toDirFd, const QByteArray& to);

    // A name for a scratch file or a set-aside entry: short, always of the
    // same length, and not expected to be taken.
    static QString freshName();

private:
    int locate(const QString& path, QByteArray& name, bool& trusted) const;
    bool statEntry(const QString& path, struct stat& status) const;
    int openRegularFile(const QString& path) const;

    QString root;
};
