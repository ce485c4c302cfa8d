#include "ReleaseNames.h"

#include "ReleaseScanner.h"
#include "filesystem/ReservedNames.h"
#include "patch/PatchList.h"

namespace {

const QString FieldSeparator = QStringLiteral("::");
const QString OldCopyPrefix = QStringLiteral("_old_");

// Returns the end of a sentence for problemOf() to complete ("... contains a control character"),
// or an empty string.
QString characterProblem(const QString& name)
{
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("a backslash, which the product ini cannot hold");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a control character");
    return {};
}

// An empty problem stays empty, so callers can return the result of a check directly.
QString problemOf(const QString& what, const QString& name, const QString& problem)
{
    return problem.isEmpty() ? QString()
                             : QStringLiteral("%1 %2 contains %3")
                                   .arg(what, ReleaseScanner::shown(name), problem);
}

// The name under which the updater keeps the installed copy of `path`
// while it replaces it.
QString oldCopyOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // With no slash, lastIndexOf() gives -1, so left(0) is empty and mid(0) is the whole name:
    // "readme.txt" becomes "_old_readme.txt", and "lib/a.dylib" becomes "lib/_old_a.dylib".
    return path.left(slash + 1) + OldCopyPrefix + path.mid(slash + 1);
}

QString quoted(const QString& entry)
{
    return ReleaseScanner::shown(entry);
}

// The entry that stands for the product ini's own files in the session
// directory; no file of a release has a line break in its name.
const QString ProductIniEntry = QStringLiteral("\n");

} // namespace

ReleaseNames::ReleaseNames(const QString& updateType)
    : productIni(updateType + QStringLiteral(".ini"))
{
    QString ignored;
    // Claims the ini and its signature before any release file, so a later file with either name
    // clashes with ProductIniEntry. The space is still empty here, so the results need no look.
    sessionFiles.add(productIni, ProductIniEntry, &ignored);
    sessionFiles.add(productIni + QStringLiteral(".sig"), ProductIniEntry, &ignored);
}

QString ReleaseNames::folded(const QString& name)
{
    // As the updater compares the names it installs.
    return ReservedNames::folded(name);
}

QString ReleaseNames::fileNameProblem(const QString& path, bool packed)
{
    QString problem = characterProblem(path);
    // The separator matters for packed files only; other files may have "::" in their names.
    if (problem.isEmpty() && packed && path.contains(FieldSeparator))
        problem = QStringLiteral("\"::\", the product ini's field separator");
    return problemOf(QStringLiteral("file name"), path, problem);
}

QString ReleaseNames::sectionNameProblem(const QString& name, const QString& updateType)
{
    if (name.isEmpty())
        return QStringLiteral("a section name is empty");
    const QString shown = ReleaseScanner::shown(name);
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("section name %1 contains '/'; a section is one directory")
            .arg(shown);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("section name %1 is not a directory name").arg(shown);
    if (name == QLatin1String("delete"))
        return QStringLiteral("'delete' is the name of the list of removed files, not of a "
                              "section");
    // The INI reader keeps "General" for keys outside any section.
    if (name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("section name %1 is reserved by the product ini's format").arg(shown);
    const QString ini = folded(updateType + QStringLiteral(".ini"));
    if (folded(name) == ini || folded(name) == ini + QStringLiteral(".sig"))
        return QStringLiteral("section name %1 is the name of the product ini beside it")
            .arg(shown);
    const QString patches = folded(PatchList::fileName(updateType));
    if (folded(name) == patches || folded(name) == patches + QStringLiteral(".sig"))
        return QStringLiteral("section name %1 is the name of the patch list beside it").arg(shown);
    if (folded(name) == folded(PatchList::patchDir()))
        return QStringLiteral("section name %1 is the directory of the binary patches").arg(shown);
    return problemOf(QStringLiteral("section name"), name, characterProblem(name));
}

QString ReleaseNames::removedPathProblem(const QString& path)
{
    const QString shown = ReleaseScanner::shown(path);
    if (path.startsWith(QLatin1Char('/')))
        return QStringLiteral("removed path %1 is absolute; give it relative to the installation "
                              "root")
            .arg(shown);
    // split() keeps empty parts, so "a//b", "a/" and an empty path are refused along with
    // "a/../b".
    for (const QString& component : path.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") ||
            component == QLatin1String(".."))
            return QStringLiteral("removed path %1 has an empty, \".\" or \"..\" component; give "
                                  "it plainly below the installation root")
                .arg(shown);
    }
    return problemOf(QStringLiteral("removed path"), path, characterProblem(path));
}

QString ReleaseNames::updateTypeProblem(const QString& type)
{
    if (type.isEmpty())
        return QStringLiteral("the update type is empty");
    if (type.contains(QLatin1Char('/')))
        return QStringLiteral("update type %1 contains '/'").arg(ReleaseScanner::shown(type));
    return problemOf(QStringLiteral("update type"), type, characterProblem(type));
}

void ReleaseNames::addSection(const QString& name)
{
    // The folded name is the key and the name as given is the value, so messages can show the
    // first spelling.
    const QString key = folded(name);
    if (sections.contains(key))
        problems << QStringLiteral("sections %1 and %2 differ only in letter case; on a "
                                   "case-insensitive disk they are one directory")
                        .arg(quoted(sections.value(key)), quoted(name));
    else
        sections.insert(key, name);
}

void ReleaseNames::addFile(const QString& section, const QString& key, const QString& destination)
{
    const QString entry = section + QLatin1Char('/') + key;
    if (isReserved(destination))
        problems << QStringLiteral("%1 would be installed as %2, a name the updater keeps for "
                                   "itself in the installation root (%3); the updater refuses "
                                   "such a release")
                        .arg(quoted(entry), quoted(destination), reservedList());
    QString other;
    noteClash(sessionFiles.add(key, entry, &other), entry, other,
              QStringLiteral("the session directory, which holds fetched files by their key "
                             "alone, whatever their section"));
    noteClash(destinations.add(destination, entry, &other), entry, other,
              QStringLiteral("the installation"));
}

void ReleaseNames::addRemoval(const QString& path)
{
    if (isReserved(path))
        problems << QStringLiteral("removed path %1 is a name the updater keeps for itself in the "
                                   "installation root (%2); the updater refuses such a release")
                        .arg(quoted(path), reservedList());
    if (destinations.contains(path))
        problems << QStringLiteral("removed path %1 is a file of the release: the updater would "
                                   "delete it right after installing it")
                        .arg(quoted(path));
}

bool ReleaseNames::isReserved(const QString& destination)
{
    // Files of the root's parent ("../") could only reach the root through
    // its own name, which the publisher does not know.
    return !destination.startsWith(QLatin1String("../")) &&
           ReservedNames::isReservedInRoot(destination);
}

QString ReleaseNames::reservedList()
{
    return ReservedNames::namesInRoot().join(QStringLiteral(", "));
}

bool ReleaseNames::installs(const QString& destination) const
{
    return destinations.contains(destination);
}

QStringList ReleaseNames::getProblems() const
{
    // The keys are folded paths and the values are the entries shown in messages.
    const QHash<QString, QString> files = destinations.getFiles();
    QStringList oldCopies;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Looks for another release file at the old-copy name: if "lib/a.dylib" and
        // "lib/_old_a.dylib" are both present, the second is reported. This waits until the end
        // because either may have been added first.
        const QString old = files.value(folded(oldCopyOf(it.key())));
        if (!old.isEmpty())
            oldCopies << QStringLiteral("%1 has the name that the updater gives the installed "
                                        "copy of %2 while it replaces that file")
                             .arg(quoted(old), quoted(it.value()));
    }
    // A QHash has no fixed iteration order; sorting gives the same release the same report.
    oldCopies.sort();
    return problems + oldCopies;
}

void ReleaseNames::noteClash(PathSpace::Clash clash, const QString& entry, const QString& other,
                             const QString& where)
{
    if (clash == PathSpace::None)
        return;
    // The earlier entry comes first, joined by a line break, which the name checks refuse in file
    // and section names.
    const QString pair = other + QLatin1Char('\n') + entry;
    if (reportedPairs.contains(pair))
        return;
    reportedPairs.insert(pair);
    const QString a = quoted(other);
    const QString b = quoted(entry);
    // Tested before the kinds of clash, since this entry is a bare line break and would mean
    // nothing in a message.
    if (other == ProductIniEntry)
        problems << QStringLiteral("%1 has the name of the product ini or its signature in %2")
                        .arg(b, where);
    else if (clash == PathSpace::Same)
        problems << QStringLiteral("%1 and %2 are the same file in %3").arg(a, b, where);
    else if (clash == PathSpace::SameButCase)
        problems << QStringLiteral("%1 and %2 differ only in letter case or Unicode "
                                   "normalization and are the same file in %3 on a "
                                   "case-insensitive disk")
                        .arg(a, b, where);
    else if (clash == PathSpace::FileIsDir)
        problems
            << QStringLiteral("%1 needs a directory in %3 where %2 is a file").arg(b, a, where);
    else
        problems
            << QStringLiteral("%1 needs a directory in %3 where %2 is a file").arg(a, b, where);
}

// Enters a path only if it clashes with nothing; otherwise the earlier holder keeps its place and
// its entry goes to `other`. On None, `other` is left as it was. Adding "a" and then "a/b" gives
// FileIsDir, while "a/b" and then "a" gives DirIsFile.
ReleaseNames::PathSpace::Clash ReleaseNames::PathSpace::add(const QString& path,
                                                            const QString& entry, QString* other)
{
    const QString key = folded(path);
    if (files.contains(key)) {
        const Holder& holder = files[key];
        *other = holder.entry;
        // The folded keys are equal here, so the original spelling decides between a true
        // duplicate and a clash that depends on the disk.
        return holder.path == path ? Same : SameButCase;
    }
    if (dirs.contains(key)) {
        *other = dirs.value(key);
        return DirIsFile;
    }
    // Tests every directory above the path: "a/b/c" looks for files named "a" and "a/b".
    for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash >= 0;
         slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString dir = key.left(slash);
        if (files.contains(dir)) {
            *other = files[dir].entry;
            return FileIsDir;
        }
    }
    files.insert(key, Holder{path, entry});
    // Records the same directories only once the path is accepted. A directory shared by several
    // files keeps the entry added last, which is the one a later DirIsFile names.
    for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash >= 0;
         slash = key.indexOf(QLatin1Char('/'), slash + 1))
        dirs.insert(key.left(slash), entry);
    return None;
}

QHash<QString, QString> ReleaseNames::PathSpace::getFiles() const
{
    QHash<QString, QString> result;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        result.insert(it.key(), it.value().entry);
    return result;
}
