#pragma once

#include "fileops/FastFileOpTaskSpecification.h"

// Removes one file (a link itself, never what it points to, and nothing
// reached through a link in place of a directory on the way). A deletion
// cannot be undone, so it is never journalled.
// With mustSucceed false the task finishes whatever the removal gave, and
// says nothing: the caller only wants the file gone if it can be.
class FileDeleteTaskSpecification : public FastFileOpTaskSpecification
{
    Q_OBJECT
public:
    FileDeleteTaskSpecification(bool mustSucceed, const QString& filePath, QObject* parent,
                                double parentProgressRange);

    bool getMustSucceed() const { return mustSucceed; }

protected:
    bool doOp() override;

private:
    bool mustSucceed;
};
