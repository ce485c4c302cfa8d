#pragma once

#include "tasks/ASyncTaskSpecification.h"

#include <QString>

// Removes one file (a link itself, never what it points to, and nothing
// reached through a link in place of a directory on the way). A deletion
// cannot be undone, so it is never journalled.
// With mustSucceed false the task finishes whatever the removal gave, and
// says nothing: the caller only wants the file gone if it can be.
//
// The removal runs on a pool thread: removing a file whose blocks are on
// the disk makes the file system wait for the disk, and with several
// deletions running at once (FileDeleteListTaskSpecification) those waits
// overlap instead of adding up.
class FileDeleteTaskSpecification : public ASyncTaskSpecification
{
    Q_OBJECT
public:
    FileDeleteTaskSpecification(bool mustSucceed, const QString& filePath, QObject* parent,
                                double parentProgressRange);

    bool getMustSucceed() const { return mustSucceed; }
    const QString& getPath() const { return path; }

protected:
    ASyncFunc* createFunction() override;
    void runDone(bool removed) override;

private:
    bool mustSucceed;
    QString path;
};
