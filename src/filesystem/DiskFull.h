#pragma once

#include <QString>

// What a user needs to hear when a write fails for want of space: that a
// disk is full, and which one. The updater writes to two places that may
// lie on different disks, the session directory and the installation, and
// only the mount point tells the user where to make room.
class DiskFull
{
public:
    // Whether the system's reason for a failed write (an errno value) is a
    // full disk: no space left, or the user's quota used up.
    static bool isReason(int errorNumber);
    // The mount point of the file system that holds `path`, or would hold
    // it: a path that does not exist yet is judged by its nearest existing
    // directory. Links are resolved first. "/" when nothing better is found.
    static QString mountPoint(const QString& path);
};
