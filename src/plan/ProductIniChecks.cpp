#include "plan/ProductIniChecks.h"

#include "app/IniStoredObjects.h"
#include "filesystem/ReservedNames.h"
#include "plan/RelativePathCheck.h"
#include "plan/SessionFileConflicts.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>

namespace {

// The updater's messages keep the context they were translated under.
const char* const translationContext = "MakeDownloadReplaceListFunc";

QString translated(const char* text)
{
    return QCoreApplication::translate(translationContext, text);
}

QStringList fieldsOf(const QString& value)
{
    return value.split(QStringLiteral("::"), Qt::KeepEmptyParts);
}

QString quoted(const QString& name)
{
    return QLatin1Char('"') + RelativePathCheck::printable(name) + QLatin1Char('"');
}

// How an entry is named in the log: "[client] lib/a.dylib".
QString entryLabel(const QString& section, const QString& key)
{
    return QLatin1Char('[') + RelativePathCheck::printable(section) + QStringLiteral("] ") +
           RelativePathCheck::printable(key);
}

QString rootNameOf(const QString& rootPath)
{
    return rootPath.isEmpty() ? QString() : QDir(QDir::cleanPath(rootPath)).dirName();
}

} // namespace

ProductIniChecks::ProductIniChecks(const QString& updateType, const QString& rootPath)
    : updateType(updateType)
    , rootName(rootNameOf(rootPath))
{}

bool ProductIniChecks::isDeleteSection(const QString& section)
{
    return section == QLatin1String("delete");
}

QString ProductIniChecks::storedObjectText(int line)
{
    return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                        "invalid line %1 in product ini: a value "
                                        "starting with \"@\""))
        .arg(line);
}

QString ProductIniChecks::problemOf(const QByteArray& bytes, const ProductIniReader& ini) const
{
    if (const int line = IniStoredObjects::firstLine(bytes))
        return storedObjectText(line);
    if (ini.getListed().isEmpty())
        return translated(
            QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc", "no files in product ini"));
    for (const auto check :
         {&ProductIniChecks::checkNames, &ProductIniChecks::checkLayout,
          &ProductIniChecks::checkSessionFiles, &ProductIniChecks::checkReservedNames,
          &ProductIniChecks::checkTargets}) {
        const QString problem = (this->*check)(ini);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QString ProductIniChecks::checkNames(const ProductIniReader& ini) const
{
    QSet<QString> sectionsPassed;
    const QList<ProductIniReader::Entry>& written = ini.getWritten();
    for (qsizetype i = 0; i < written.size(); ++i) {
        const ProductIniReader::Entry& key = written.at(i);
        if (key.topLevel)
            continue;
        const QString& section = ini.section(key);
        if (!sectionsPassed.contains(section)) {
            const auto problem = RelativePathCheck::checkSectionName(section);
            if (problem != RelativePathCheck::Acceptable)
                return translated(QT_TRANSLATE_NOOP(
                                      "MakeDownloadReplaceListFunc",
                                      "warning: product ini contains invalid section name %1: %2"))
                    .arg(quoted(section), RelativePathCheck::describe(problem));
            sectionsPassed.insert(section);
        }
        const bool isDelete = isDeleteSection(section);
        const auto problem = isDelete ? RelativePathCheck::checkDeletePath(key.name)
                                      : RelativePathCheck::checkPath(key.name);
        if (problem != RelativePathCheck::Acceptable)
            return translated(
                       QT_TRANSLATE_NOOP(
                           "MakeDownloadReplaceListFunc",
                           "warning: product ini contains invalid name %1 in section %2: %3"))
                .arg(quoted(key.name), section, RelativePathCheck::describe(problem));
        if (isDelete)
            continue;
        // The value the reader keeps for the key: the one written last.
        const QStringList fields = fieldsOf(ini.value(written.at(ini.keptLineOf(i))));
        if (fields.size() != 5 || fields.at(4).isEmpty())
            continue;
        const auto unpackedProblem = RelativePathCheck::checkPath(fields.at(4));
        if (unpackedProblem != RelativePathCheck::Acceptable)
            return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                "warning: product ini contains invalid unpacked "
                                                "name %1 for %2: %3"))
                .arg(quoted(fields.at(4)), entryLabel(section, key.name),
                     RelativePathCheck::describe(unpackedProblem));
    }
    return QString();
}

// No key may be read both from the top level and from a section: otherwise
// it is not certain which line a value comes from.
QString ProductIniChecks::checkLayout(const ProductIniReader& ini) const
{
    const QStringList doubtful = ini.keysAtBothLevels();
    if (doubtful.isEmpty())
        return QString();
    return translated(
               QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                 "warning: product ini cannot be read unambiguously at entry %1"))
        .arg(quoted(doubtful.last()));
}

QString ProductIniChecks::checkSessionFiles(const ProductIniReader& ini) const
{
    // Owners: the updater's own files by their place in ownFiles, then the
    // entries by their place in the listing after them.
    SessionFileConflicts conflicts;
    const QStringList ownFiles = ReservedNames::sessionFiles(updateType);
    for (qsizetype own = 0; own < ownFiles.size(); ++own) {
        qsizetype ignored;
        conflicts.claim(ownFiles.at(own), own, &ignored);
    }
    const QList<qsizetype>& listed = ini.getListed();
    const auto labelOf = [&](qsizetype owner) {
        if (owner < ownFiles.size())
            return quoted(ownFiles.at(owner));
        const ProductIniReader::Entry& entry =
            ini.getWritten().at(listed.at(owner - ownFiles.size()));
        return entryLabel(ini.section(entry), entry.name);
    };

    for (qsizetype i = 0; i < listed.size(); ++i) {
        const ProductIniReader::Entry& entry = ini.getWritten().at(listed.at(i));
        if (isDeleteSection(ini.section(entry)))
            continue;
        qsizetype other;
        const auto conflict = conflicts.claim(entry.name, ownFiles.size() + i, &other);
        if (conflict == SessionFileConflicts::NoConflict)
            continue;
        const QString label = labelOf(ownFiles.size() + i);
        const bool withOwnFile = other < ownFiles.size();
        if (withOwnFile && conflict == SessionFileConflicts::DirectoryIsFile)
            return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                "warning: product ini entry %1 needs the product "
                                                "ini's own file %2 as a directory"))
                .arg(label, labelOf(other));
        if (withOwnFile)
            return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                "warning: product ini entry %1 would overwrite the "
                                                "product ini's own file %2"))
                .arg(label, labelOf(other));
        if (conflict == SessionFileConflicts::SameFile)
            return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                "warning: product ini entries %1 and %2 would "
                                                "share one session file"))
                .arg(labelOf(other), label);
        return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                            "warning: product ini entries %1 and %2 cannot both be "
                                            "fetched: one needs the other's file as a directory"))
            .arg(labelOf(other), label);
    }
    return QString();
}

QString ProductIniChecks::belowRoot(const QString& path) const
{
    // A path that leads to the root's parent and back into the root names
    // a path of the root all the same.
    if (!rootName.isEmpty()) {
        const QString viaParent = QStringLiteral("../") + rootName + QLatin1Char('/');
        if (path.startsWith(viaParent))
            return path.mid(viaParent.size());
    }
    return path.startsWith(QLatin1String("../")) ? QString() : path;
}

QString ProductIniChecks::destinationOf(const ProductIniReader& ini,
                                        const ProductIniReader::Entry& entry)
{
    if (isDeleteSection(ini.section(entry)))
        return entry.name;
    FileReplaceSpecification file;
    file.section = ini.section(entry);
    file.fileName = entry.name;
    const QStringList fields = fieldsOf(ini.value(entry));
    if (fields.size() == 5)
        file.setUnzip(HexDigest(), 0, fields.at(4));
    return file.destFileName(QString());
}

QString ProductIniChecks::targetOf(const ProductIniReader& ini,
                                   const ProductIniReader::Entry& entry) const
{
    const QString destination = QDir::cleanPath(destinationOf(ini, entry));
    const QString below = belowRoot(destination);
    return below.isEmpty() ? destination : below;
}

QString ProductIniChecks::checkTargets(const ProductIniReader& ini) const
{
    // Claimed by where they land, relative to the installation root (a
    // file of the parent's section that leads back into the root counts as
    // the root's), under the rules of the client's disk, which ignores
    // letter case and Unicode normalisation by default: two files that
    // land on one there would take each other's place, and every update
    // of the release would fail at the second one's rename.
    // Owners: the entries by their place in the listing.
    SessionFileConflicts installed;
    const QList<qsizetype>& listed = ini.getListed();
    const auto labelOf = [&](qsizetype owner) {
        const ProductIniReader::Entry& entry = ini.getWritten().at(listed.at(owner));
        return entryLabel(ini.section(entry), entry.name);
    };
    QList<qsizetype> deletions;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const ProductIniReader::Entry& entry = ini.getWritten().at(listed.at(i));
        if (isDeleteSection(ini.section(entry))) {
            deletions.append(i);
            continue;
        }
        const QString target = targetOf(ini, entry);
        qsizetype other;
        const auto conflict = installed.claim(target, i, &other);
        if (conflict == SessionFileConflicts::NoConflict)
            continue;
        return translated(conflict == SessionFileConflicts::SameFile
                              ? QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                  "warning: product ini entries %1 and %2 would "
                                                  "install to one file %3 (names that differ only "
                                                  "in letter case or Unicode normalisation are one "
                                                  "file on the client's disk)")
                              : QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                  "warning: product ini entries %1 and %2 cannot "
                                                  "both be installed: %3 would have to be a file "
                                                  "and a directory"))
            .arg(labelOf(other), labelOf(i), quoted(target));
    }
    // Installed and then deleted on every run, and reported as success.
    for (const qsizetype i : std::as_const(deletions)) {
        const QString target = targetOf(ini, ini.getWritten().at(listed.at(i)));
        const qsizetype owner = installed.fileOwner(target);
        if (owner == SessionFileConflicts::Nobody)
            continue;
        return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                            "warning: product ini entry %1 would delete %2, "
                                            "which entry %3 installs"))
            .arg(labelOf(i), quoted(target), labelOf(owner));
    }
    return QString();
}

QString ProductIniChecks::checkReservedNames(const ProductIniReader& ini) const
{
    for (const qsizetype line : ini.getListed()) {
        const ProductIniReader::Entry& entry = ini.getWritten().at(line);
        const bool isDelete = isDeleteSection(ini.section(entry));
        const QString destination = destinationOf(ini, entry);
        const QString relative = belowRoot(destination);
        if (relative.isEmpty() || !ReservedNames::isReservedInRoot(relative))
            continue;
        return translated(isDelete ? QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                       "warning: product ini entry %1 would "
                                                       "delete %2, which the updater keeps for "
                                                       "itself")
                                   : QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                       "warning: product ini entry %1 would "
                                                       "install %2, which the updater keeps for "
                                                       "itself"))
            .arg(entryLabel(ini.section(entry), entry.name), quoted(destination));
    }
    return QString();
}

ProductIniChecks::EntryProblem ProductIniChecks::readFile(const ProductIniReader& ini,
                                                          const ProductIniReader::Entry& listed,
                                                          FileDownloadSpecification& download,
                                                          FileReplaceSpecification& replace)
{
    // One damaged line makes the whole manifest suspect: the run stops at it
    // rather than installing a partial version.
    ProductIniReader::ValueKind kind = ProductIniReader::Text;
    const QString value = ini.value(listed, &kind);
    if (kind == ProductIniReader::StoredObject)
        return StoredObject;
    const QStringList fields = fieldsOf(value);
    if (fields.size() != 2 && fields.size() != 5)
        return InvalidFields;

    const QString& section = ini.section(listed);
    download.section = section;
    download.fileName = listed.name;
    download.md5 = fields.at(0);
    // Anything that is not an unsigned decimal number counts as 0.
    download.size = fields.at(1).toULongLong(&download.sizeKnown, 10);

    replace.section = section;
    replace.fileName = listed.name;
    if (fields.size() == 5)
        replace.setUnzip(fields.at(2), fields.at(3).toULongLong(nullptr, 10), fields.at(4));
    return NoProblem;
}

QString ProductIniChecks::entryProblemText(const ProductIniReader& ini,
                                           const ProductIniReader::Entry& listed,
                                           EntryProblem problem)
{
    if (problem == StoredObject)
        return storedObjectText(ini.lineOf(listed));
    return translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                        "warning: product ini contains invalid line in section %1"))
        .arg(ini.section(listed));
}
