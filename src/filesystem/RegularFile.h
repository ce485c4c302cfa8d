#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

// Opening a regular file where someone could have put a link, a FIFO or a
// device in its place, in one way: never through a link at the last name
// (O_NOFOLLOW; openThroughLinks() only for reading what a link may stand
// for), never stalled by a FIFO (O_NONBLOCK), never handed to a program the
// process starts (O_CLOEXEC), and only a regular file, optionally only one
// of the process's own user, as the open descriptor shows it, so that
// nothing can be swapped in between a look and the open.
class RegularFile
{
public:
    enum Owner { AnyOwner, OwnOnly };

    RegularFile() = delete;

    // `name` in the directory `dirFd` (AT_FDCWD: a path), with `flags` (the
    // access mode, O_CREAT...) and `mode` for a file it creates. The
    // descriptor, or -1 with errno set: EISDIR for a directory, EINVAL for
    // anything else but a regular file, EPERM for one of another user with
    // OwnOnly. `status`, when
    // given, receives the open file's status.
    static int open(int dirFd, const char* name, int flags, Owner owner = AnyOwner,
                    mode_t mode = 0600, struct stat* status = nullptr);
    // The same for a file that is read as its users read it, through a link
    // at its last name too (an installed file that a link stands for): any
    // owner, never stalled by a FIFO, only a regular file.
    static int openThroughLinks(const char* path, int flags);

    // Up to `maxBytes` of the regular file of the process's own user at
    // `path`, up to the first NUL byte with `stopAtNul`; nothing when there
    // is no such file or it cannot be read.
    static std::optional<QByteArray> readOwn(const QString& path, qint64 maxBytes,
                                             bool stopAtNul = false);

private:
    static int openChecked(int dirFd, const char* name, int flags, Owner owner, mode_t mode,
                           struct stat* status);
};
