#pragma once

#include "filesystem/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class LinkSafeFileOps;

// A new file written under a scratch name beside its target and given the
// target's name only when complete, without replacing anything there: a
// failure at any point, or the process dying half-way, never leaves a
// partial file under the target's name. The scratch name is short and of
// fixed length, so any target name the file system can hold will do. The
// contents are synced to disk before the file gets the target's name, so
// that after a power loss the name holds all of them or does not exist,
// unless the caller's journal undoes the name after a power loss and syncs
// the file itself before it counts as installed (InstallJournal::commit).
//
// The target's directory is reached without following links (see
// LinkSafeFileOps) and held open, and the scratch file is created with
// O_EXCL|O_NOFOLLOW, so a link planted on the way or at either name cannot
// redirect the bytes. The clean-up only ever removes the file made here.
class ScratchFile
{
public:
    // Creates the scratch file with `mode` (less the umask); isOpen() tells
    // whether that worked. An existing entry at the target, a dangling link
    // included, fails it at once. `chosenName`: the scratch file's name
    // (LinkSafeFileOps::freshName()), chosen by a caller that records it
    // first; taken, it fails. Empty: a fresh name is found here.
    // `files` reaches the target's directory.
    ScratchFile(const LinkSafeFileOps& files, const QString& targetPath, mode_t mode = 0666,
                const QString& chosenName = QString());
    // The same, but where it is safe and the system can, the scratch file
    // is the regular file open at `source` under a second name (a hard
    // link), complete as it is: isLinked() then tells so, and nothing is
    // written to it. Otherwise it is a new, empty file as above, made with
    // `mode`. Only a file of this process's user with no other name is
    // linked: a file another user owns would stay theirs to change once
    // installed, and a file with other names could be changed through them.
    // The caller must never change the source in place afterwards (its
    // writers replace it by name), since the two names share their bytes.
    ScratchFile(const LinkSafeFileOps& files, const QString& targetPath, int source, mode_t mode,
                const QString& chosenName);
    // Removes the scratch file unless commit() has moved it into place.
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    bool isLinked() const { return linked; }
    // The open scratch file, for writers that move bytes without a buffer
    // of their own (copy_file_range); -1 when not open.
    int descriptor() const { return fd; }
    // Writes all of `data`; false on any error (a full disk, say), and
    // always for a linked file, whose bytes are its source's.
    bool write(const char* data, qint64 size);
    bool setPermissions(mode_t mode);
    // Empties the file and starts writing at its beginning again, for a
    // writer that starts over; never a linked file.
    bool truncate();
    enum Sync { SyncFirst, SyncLater };
    // Syncs (with SyncFirst) and closes the file and gives it the target's
    // name; false when that failed or an entry has meanwhile taken the
    // target's name.
    bool commit(Sync sync = SyncFirst);
    // The system's reason (an errno value) for the last failure of the
    // constructor, write(), setPermissions(), truncate() or commit(); 0 when
    // none.
    int errorNumber() const { return lastError; }

private:
    void create(mode_t mode, const QString& chosenName);
    // Links `source` under `name`; false where it must not or cannot.
    bool linkFrom(int source, const QByteArray& name);
    // Whether an entry, a dangling link included, has the target's name.
    bool targetTaken() const;
    static bool mayLink(int source, struct stat* status);
    void discard();

    // Declared before `dir`, which is opened with it.
    QByteArray targetName;
    FileDescriptor dir;
    QByteArray scratchName;
    int fd = -1;
    int lastError = 0;
    bool linked = false;
};
