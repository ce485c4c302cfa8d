#pragma once

#include <QString>

class QObject;

// One step of an installation that took effect and can be undone: a file
// moved by a rename, a file created by copying or unpacking, a directory
// created. Deletions are never recorded; they cannot be undone.
//
// An undo does not look before it acts: the file system's answer decides,
// and a refusal becomes a warning for the log. It never follows a link put
// in place of a recorded path or of a directory on the way, and moving a
// file back never replaces what is at its former name (LinkSafeFileOps).
class RollbackData
{
public:
    enum Operation { Rename = 0, CreateFile = 1, CreateDir = 2 };

    RollbackData(Operation operation, const QString& path);
    // A rename, with the two paths in the order it was done: from, to.
    RollbackData(Operation operation, const QString& previousPath, const QString& path);

    // Undoes the step; on failure sends one warning to `messageTarget`.
    // `effectGone`, when given, tells whether nothing of the step is left
    // afterwards: the undo worked, or what the step made is not there.
    bool rollback(QObject* messageTarget, bool* effectGone = nullptr) const;

    // Calls the method named "message" of `messageTarget` (for a task, its
    // message signal) with `text`, directly on the calling thread. A null
    // target drops the text.
    static void message(QObject* messageTarget, const QString& text);

    // What exists because of the step: the file after the rename, the
    // created file, the created directory.
    QString path;
    // The name a renamed file had before; null for the other operations.
    QString previousPath;
    Operation operation;
    // The step's record in the journal on disk (InstallJournal); -1 when it
    // has none.
    int journalId = -1;
    // For a file created under a scratch name and then given its name: the
    // scratch file, which an interruption may have left behind.
    QString scratchPath;
    // For a file created in the place of an installed one, when the rename
    // that moves that one away was recorded together with this step: where
    // the rename moves it, and its inode (0: unknown). The undo after an
    // interruption removes the file at `path` only while the moved file is
    // at this place: otherwise the rename was never taken, and what is at
    // `path` is the installed file itself.
    QString displacedPath;
    quint64 displacedInode = 0;
};
