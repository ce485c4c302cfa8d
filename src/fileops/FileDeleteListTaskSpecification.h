#pragma once

#include "plan/PackedPathList.h"
#include "tasks/ComposedTaskSpecification.h"

#include <QList>
#include <QString>
#include <QStringList>

// Removes the plan's obsolete files and the copies displaced by the
// installation, several at a time: nothing depends on the order, and the
// file system's waits for the disk then overlap. Best effort: a file that
// cannot be removed is skipped silently, so the stage only ends cancelled
// when the user stops it; deletions already running then still end.
class FileDeleteListTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    static constexpr int Concurrency = 32;

    // `deleteList` holds paths relative to the installation root; not owned.
    // It is read when the stage starts, so entries added before then count.
    FileDeleteListTaskSpecification(PackedPathList* deleteList, QObject* parent,
                                    double parentProgressRange);

public slots:
    void execute() override;
    void reset() override;

protected:
    void makeSubtasksAndStart();

private:
    PackedPathList* deleteList;
    // The entries of this run.
    PackedPathList entries;
};
