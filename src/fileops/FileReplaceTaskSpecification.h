#pragma once

#include "fileops/RollbackDataList.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/PackedPathList.h"
#include "tasks/ComposedTaskSpecification.h"

#include <QList>
#include <QString>
#include <QStringList>

class Configuration;
class FileRenameTaskSpecification;
class SlowFileOpSpecification;

// Installs one file of the plan, one step after another: an installed copy
// is moved aside under its "_old_" name (after setting aside, under a fresh
// name, whatever an earlier run left under that name), the download is
// copied or unpacked into place, and an unpacked file is checked against
// its digest. Every step is a journalled rename or creation that never
// follows a link, so an installed name swapped for a link is moved aside
// like a file, and nothing is written through it.
//
// On success the file's journal goes to the plan's journal, which from then
// on alone is responsible for undoing it; the displaced copy is listed for
// deletion unless the running updater itself uses a file of that name (a
// stale copy set aside is always listed); and the new file is made
// executable where its name calls for it. On failure or cancel the file's
// own steps are undone at once, so a failed file leaves the installation as
// it was.
class FileReplaceTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    // File names, and suffixes after the first ".", that get mode 0755.
    static const QStringList executableFiles;
    static const QStringList executableSuffixes;

    // None of the pointers is owned. A null `deleteList` or
    // `planRollbackList` drops what would have gone there.
    FileReplaceTaskSpecification(const FileReplaceSpecification& file, PackedPathList* deleteList,
                                 RollbackDataList* planRollbackList, Configuration* configuration,
                                 QObject* parent, double parentProgressRange);

    // A path relative to the installation root, as a path in it.
    static QString installationPath(const QString& relativePath);
    // Whether an installed file of that name is made executable: the rule
    // the publisher warns by, too. Every other file is installed 0600.
    static bool getsExecuteBit(const QString& path);
    // Gives the file mode 0755 when its name is listed; silent either way.
    static void makeSingleFileExecutable(const QString& path);

    const FileReplaceSpecification& getReplaceSpecification() const { return replaceSpecification; }
    const RollbackDataList& getRollbackList() const { return rollbackList; }
    bool isOldFileMovedAside() const { return oldFileMovedAside; }
    // Where a stale copy at the old path is set aside, relative to the
    // installation root; empty when there was none.
    const QString& getStaleCopyAside() const { return staleCopyAside; }

    // The downloaded file, the installed file, and its displaced copy.
    QString sourcePath() const;
    QString targetPath() const;
    QString oldPath() const;

    // Builds the file's steps and records them in the journal on disk in
    // the background ahead of the file's start, so that the files that
    // follow one another share the journal's syncs: each undo finds
    // nothing to do when its step was never taken. Only before execute().
    void announceAhead();
    // Marks what announceAhead() recorded as without effect, for a file
    // that will not start.
    void abandonAnnouncement();

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;

protected:
    void makeSubtasksAndStart();
    // Builds the sub-tasks and records what it can in the journal ahead.
    void prepareSubtasks();
    void startPrepared();
    // Records the rename of the installed copy (if there is one) and the
    // new file's creation in the journal on disk at once, in the
    // background; true when they are on their way.
    bool announceRenameAndCreation();
    // Starts the steps once the journal has them on disk; without them
    // when they could not be put there, so that each step's own recording
    // fails and says so.
    void startWhenRecorded();
    void forgetAnnouncedSteps();
    // Marks the recorded steps whose tasks never started as without effect.
    void abandonUnstartedSteps();

private:
    FileReplaceSpecification replaceSpecification;
    PackedPathList* deleteList;
    RollbackDataList* planRollbackList;
    RollbackDataList rollbackList;
    Configuration* configuration;
    bool oldFileMovedAside = false;
    QString staleCopyAside;
    // Subtasks of the current run (owned as subtasks); null when absent.
    FileRenameTaskSpecification* renameTask = nullptr;
    SlowFileOpSpecification* createTask = nullptr;
    // The rename and the creation recorded together; journalId -1: none.
    RollbackData announcedRename{RollbackData::Rename, QString(), QString()};
    RollbackData announcedCreation{RollbackData::CreateFile, QString()};
    // Which wait for the journal is this run's; a reset makes an earlier
    // one's answer stale.
    quint64 journalWait = 0;
    // The announcement the steps recorded together wait for.
    quint64 announcement = 0;
    bool announcedTogether = false;
    bool preparedAhead = false;
};
