#include "plan/SessionFileConflicts.h"

#include "filesystem/ReservedNames.h"

#include <QList>
#include <QRandomGenerator>

namespace {

size_t randomSeed()
{
    return size_t(QRandomGenerator::global()->generate64());
}

} // namespace

SessionFileConflicts::SessionFileConflicts()
    : firstSeed(randomSeed())
    , secondSeed(randomSeed())
{}

QString SessionFileConflicts::folded(const QString& path)
{
    return ReservedNames::folded(path);
}

SessionFileConflicts::Key SessionFileConflicts::keyOf(QStringView foldedPath) const
{
    return {quint64(qHash(foldedPath, firstSeed)), quint64(qHash(foldedPath, secondSeed))};
}

SessionFileConflicts::Conflict SessionFileConflicts::claim(const QString& path, qsizetype owner,
                                                           qsizetype* otherOwner)
{
    const QString folded = SessionFileConflicts::folded(path);
    const Key key = keyOf(folded);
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
    QList<Key> parents;
    for (qsizetype slash = folded.indexOf(QLatin1Char('/')); slash >= 0;
         slash = folded.indexOf(QLatin1Char('/'), slash + 1)) {
        const Key parent = keyOf(QStringView(folded).left(slash));
        if (const auto it = files.constFind(parent); it != files.cend()) {
            *otherOwner = it.value();
            return DirectoryIsFile;
        }
        parents << parent;
    }
    files.insert(key, owner);
    for (const Key& parent : std::as_const(parents))
        if (!directories.contains(parent))
            directories.insert(parent, owner);
    return NoConflict;
}
