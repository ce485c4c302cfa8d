#pragma once

#include "fileops/InstallJournal.h"

#include <QList>
#include <QString>
#include <QStringList>

// The installation of a small plan into the installation root, done for
// real step by step with its journal on disk in `journalDir` (the root, or
// a session directory where an earlier version kept it), and
// stopped where a kill could stop it: after any step, between a step's
// record and the step, half-way through writing a file, or in the middle
// of undoing it. The root must be the configured installation root.
//
// Before, the root holds readme.txt, lib/a.dylib and lib/_old_a.dylib (a
// copy an earlier update left behind). The plan's steps, in order:
//
//   0  mkdir new
//   1  rename lib/_old_a.dylib -> lib/<aside>      (the earlier copy set aside)
//   2  rename lib/a.dylib -> lib/_old_a.dylib
//   3  create lib/a.dylib, written as lib/<scratch>
//   4  create new/b.txt, written as new/<scratch>
//
// Once complete, its deletions are lib/_old_a.dylib and lib/<aside>.
class InterruptedInstallation
{
public:
    static constexpr int StepCount = 5;
    static const QByteArray OldLibrary;
    static const QByteArray NewLibrary;

    enum Next {
        NotStarted, // stop after the steps taken
        Recorded,   // the next step recorded, not taken
        HalfWritten // the next step (a file) recorded and its scratch file half written
    };

    InterruptedInstallation(const QString& root, const QString& journalDir);

    // The tree before the installation.
    void layOut() const;
    // Takes the first `count` steps, then stops at `next`. False when a
    // step could not be taken.
    bool take(int count, Next next = NotStarted);
    // Undoes the newest `count` of the steps taken, as a rollback does,
    // recording the newest `marked` of them as undone.
    bool undoNewest(int count, int marked);
    // All steps taken, then the commit with the deletions.
    bool complete();
    void close() { journal.close(); }
    InstallJournal& getJournal() { return journal; }

    QStringList deletions() const;
    QString path(const QString& rootRelative) const { return root + rootRelative; }

private:
    bool takeStep(int index, Next how);
    RollbackData step(int index) const;

    QString root; // ends with "/"
    QString journalDir;
    InstallJournal journal;
    QList<RollbackData> taken;
};
