#pragma once

#include "patch/PatchList.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The patches of a version in a mirror tree on disk, applied to their bases
// where the tree has them: a plain file of another version (ROOT/<v>/, its
// product ini read as the updater reads one) listed under the patch's
// SECTION/PATH with the base MD5. Each base must have that MD5 and size,
// and the patch must make exactly the result the list gives (PatchApplier,
// with its bounds), applied to a private copy of the base. A patch whose
// base the tree does not hold, or holds only packed, is not tried; its size
// and MD5 are checked all the same.
class PatchApplyCheck
{
public:
    PatchApplyCheck(const QString& root, int version, const QString& updateType);

    // One line per problem, "PATH: what".
    QStringList check(const QList<PatchList::Entry>& entries);
    int appliedCount() const { return applied; }

private:
    void findBases();
    // Empty when the patch makes its result from the base at `basePath`.
    QString problemOf(const PatchList::Entry& entry, const QString& basePath) const;

    QString root;
    int version;
    QString updateType;
    // "SECTION/PATH MD5" -> the file of another version with that content.
    QHash<QString, QPair<int, QString>> bases;
    int applied = 0;
};
