#pragma once

#include <QString>

// The session record: group "current" of the installation's update.ini,
// which ties a session directory to the client version and update type it
// downloads for, so that an interrupted run can be resumed. Every operation
// opens the file, does its work and closes it again; nothing is cached.
class UpdateIniData
{
public:
    UpdateIniData() = delete;

    static QString filename();

    static void modify(int version, const QString& dir, const QString& type);
    // modify(), unless the record says so already: each write takes about
    // five syncs, each of which waits behind every other writer of the
    // disk on a busy machine.
    static void record(int version, const QString& dir, const QString& type);

    // True when a usable record exists; only then are the supplied
    // out-parameters filled.
    static bool get(int* version = nullptr, QString* type = nullptr, QString* dir = nullptr);

    static void cleanup();

    // Whether `dir` is one of our own session directories: an absolute path
    // naming a direct child "voxharbor_temp_<digits>" of the system temporary
    // directory that is a real directory (not a symlink), owned by the
    // effective user and not writable by group or others. A record pointing
    // anywhere else is ignored, and nothing may be removed through one, so
    // that a damaged or planted update.ini can never make the updater empty
    // an arbitrary directory.
    static bool isSessionDirectory(const QString& dir);

private:
    // Removes the temporary files of writes that were interrupted, while
    // holding the lock every writer of the file takes, so that no write in
    // progress loses its own.
    static void removeInterruptedWrites();
    // Puts the file written last, and its name, on the disk.
    static void syncToDisk();
};
