#include "plan/SessionFileConflicts.h"

#include "filesystem/ReservedNames.h"

#include <QStringList>

QString SessionFileConflicts::folded(const QString& path)
{
    return ReservedNames::folded(path);
}

SessionFileConflicts::Conflict
SessionFileConflicts::claim(const QString& path, const QString& owner, QString* otherOwner)
{
    const QString key = folded(path);
    if (const auto it = files.constFind(key); it != files.cend()) {
        *otherOwner = it.value();
        return SameFile;
    }
    if (const auto it = directories.constFind(key); it != directories.cend()) {
        *otherOwner = it.value();
        return FileIsDirectory;
    }
    // "/" neither folds nor combines, so the folded path's prefixes are the
    // folded directories.
    QStringList parents;
    for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash >= 0;
         slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString parent = key.left(slash);
        if (const auto it = files.constFind(parent); it != files.cend()) {
            *otherOwner = it.value();
            return DirectoryIsFile;
        }
        parents << parent;
    }
    files.insert(key, owner);
    for (const QString& parent : std::as_const(parents))
        if (!directories.contains(parent))
            directories.insert(parent, owner);
    return NoConflict;
}
