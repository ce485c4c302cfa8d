#include "plan/MakeDownloadReplaceListFunc.h"

#include "app/Configuration.h"
#include "app/IniStoredObjects.h"
#include "filesystem/DiskSpace.h"
#include "filesystem/ReservedNames.h"
#include "plan/LargestFirst.h"
#include "plan/PlanFileChecks.h"
#include "plan/ProductIniReader.h"
#include "plan/RelativePathCheck.h"
#include "plan/SessionFileConflicts.h"
#include "tasks/ErrorCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

const char* const translationContext = "MakeDownloadReplaceListFunc";

QString translated(const char* text)
{
    return QCoreApplication::translate(translationContext, text);
}

// Anything that is not an unsigned decimal number counts as 0.
quint64 toSize(const QString& text, bool* valid = nullptr)
{
    return text.toULongLong(valid, 10);
}

// The root ends in "/" by contract; the join works without it all the same.
QString joinPath(const QString& dir, const QString& relative)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + relative : dir + QLatin1Char('/') + relative;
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

bool isDeleteSection(const QString& section)
{
    return section == QLatin1String("delete");
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

MakeDownloadReplaceListFunc::MakeDownloadReplaceListFunc(Configuration* configuration)
    : tempDir(configuration->tempDir)
    , updateType(configuration->updateType)
    , productIniName(ReservedNames::productIni(configuration->updateType))
    , appRoot(Configuration::getAppRootPath())
{}

bool MakeDownloadReplaceListFunc::run()
{
    fileSpecifications.clear();
    // The product ini and its reader are gone before the plan is handed
    // on, so that the next stage never starts beside them.
    if (!buildPlan() || !spaceSuffices())
        return false;
    emit planBuilt(fileSpecifications);
    return true;
}

bool MakeDownloadReplaceListFunc::buildPlan()
{
    downloadRoom = 0;
    installRoom = 0;
    const QString iniPath = tempDir + QLatin1Char('/') + productIniName;
    emit message(translated(
        QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc", "Compiling download and replace list")));

    // Only ever read, so the signed file is never rewritten.
    const QByteArray bytes = readBytes(iniPath);
    if (const int line = IniStoredObjects::firstLine(bytes)) {
        emitStoredObjectLine(line);
        return false;
    }
    const ProductIniReader ini(bytes);
    const qsizetype entryCount = ini.getListed().size();
    if (entryCount == 0) {
        emit message(translated(
            QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc", "no files in product ini")));
        return false;
    }
    // Nothing is looked at before the whole file has passed: a refused name
    // must not even be hashed (it could name a device or a pipe).
    if (!checkNames(ini) || !checkLayout(ini) || !checkSessionFiles(ini) ||
        !checkReservedNames(ini) || !checkTargets(ini))
        return false;

    // Every entry is read once before any file is looked at: an invalid
    // line ends the run where the reader reaches it, and the checks of the
    // entries before it could not change that, so none is made.
    QList<quint64> sizes;
    sizes.reserve(entryCount);
    for (qsizetype i = 0; i < entryCount; ++i) {
        PlannedEntry entry;
        PlanFileChecks::Check check;
        const EntryProblem problem = planEntry(ini, ini.listedAt(i), entry, check);
        if (problem == StoredObject) {
            emitStoredObjectLine(ini.lineOf(ini.listedAt(i)));
            return false;
        }
        if (problem == InvalidFields) {
            for (qsizetype j = 0; j <= i; ++j)
                emit progress(qreal(j + 1) / entryCount);
            emit message(translated(QT_TRANSLATE_NOOP(
                                        "MakeDownloadReplaceListFunc",
                                        "warning: product ini contains invalid line in section %1"))
                             .arg(ini.section(ini.listedAt(i))));
            return false;
        }
        sizes.append(check.size);
    }

    // Each entry's records are made again, from the file's bytes, where
    // they are needed: for its check, and for the plan if it goes into it.
    const auto makeCheck = [this, &ini](qsizetype i) {
        PlannedEntry entry;
        PlanFileChecks::Check check;
        planEntry(ini, ini.listedAt(i), entry, check);
        return check;
    };
    LargestFirst largeReplaces;
    LargestFirst largeDownloads;
    const auto done = [&](qsizetype i, PlanFileChecks::Outcome outcome) {
        emit progress(qreal(i + 1) / entryCount);
        const ProductIniReader::Entry& listed = ini.listedAt(i);
        if (isDeleteSection(ini.section(listed))) {
            if (outcome.exists)
                fileSpecifications.deleteList.append(listed.name);
            return;
        }
        if (outcome.installedPasses)
            return;
        PlannedEntry entry;
        PlanFileChecks::Check check;
        planEntry(ini, listed, entry, check);
        largeReplaces.note(fileSpecifications.replaceList.size(), check.size);
        fileSpecifications.replaceList.append(entry.replace);
        installRoom += DiskSpace::onDisk(check.size);
        if (outcome.fetchedPasses)
            return;
        largeDownloads.note(fileSpecifications.downloadList.size(), entry.download.size);
        downloadRoom += DiskSpace::onDisk(entry.download.size);
        fileSpecifications.downloadList.append(entry.download);
    };
    // Not squeezed: that would copy the lists while the reader is still
    // alive, the run's highest point; what they hold beyond their size is
    // never written, so it takes no memory of the machine's.
    PlanFileChecks::run(sizes, QThread::idealThreadCount(), makeCheck, done);
    largeReplaces.apply(fileSpecifications.replaceList);
    largeDownloads.apply(fileSpecifications.downloadList);
    return true;
}

bool MakeDownloadReplaceListFunc::spaceSuffices()
{
    // A plan made without a session (by a test) writes nowhere.
    if (tempDir.isEmpty())
        return true;
    const QString shortage = DiskSpace::shortage(tempDir, downloadRoom, appRoot, installRoom);
    if (shortage.isEmpty())
        return true;
    emit error(shortage, ErrorCode::diskFull());
    return false;
}

void MakeDownloadReplaceListFunc::emitStoredObjectLine(int line)
{
    emit message(translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                              "invalid line %1 in product ini: a value "
                                              "starting with \"@\""))
                     .arg(line));
}

bool MakeDownloadReplaceListFunc::checkNames(const ProductIniReader& ini)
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
            if (problem != RelativePathCheck::Acceptable) {
                emit message(
                    translated(QT_TRANSLATE_NOOP(
                                   "MakeDownloadReplaceListFunc",
                                   "warning: product ini contains invalid section name %1: %2"))
                        .arg(quoted(section), RelativePathCheck::describe(problem)));
                return false;
            }
            sectionsPassed.insert(section);
        }
        const bool isDelete = isDeleteSection(section);
        const auto problem = isDelete ? RelativePathCheck::checkDeletePath(key.name)
                                      : RelativePathCheck::checkPath(key.name);
        if (problem != RelativePathCheck::Acceptable) {
            emit message(
                translated(QT_TRANSLATE_NOOP(
                               "MakeDownloadReplaceListFunc",
                               "warning: product ini contains invalid name %1 in section %2: %3"))
                    .arg(quoted(key.name), section, RelativePathCheck::describe(problem)));
            return false;
        }
        if (isDelete)
            continue;
        // The value the reader keeps for the key: the one written last.
        const QStringList fields = fieldsOf(ini.value(written.at(ini.keptLineOf(i))));
        if (fields.size() != 5 || fields.at(4).isEmpty())
            continue;
        const auto unpackedProblem = RelativePathCheck::checkPath(fields.at(4));
        if (unpackedProblem != RelativePathCheck::Acceptable) {
            emit message(
                translated(
                    QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                      "warning: product ini contains invalid unpacked name %1 for "
                                      "%2: %3"))
                    .arg(quoted(fields.at(4)), entryLabel(section, key.name),
                         RelativePathCheck::describe(unpackedProblem)));
            return false;
        }
    }
    return true;
}

// No key may be read both from the top level and from a section: otherwise
// it is not certain which line a value comes from.
bool MakeDownloadReplaceListFunc::checkLayout(const ProductIniReader& ini)
{
    const QStringList doubtful = ini.keysAtBothLevels();
    if (doubtful.isEmpty())
        return true;
    emit message(translated(QT_TRANSLATE_NOOP(
                                "MakeDownloadReplaceListFunc",
                                "warning: product ini cannot be read unambiguously at entry %1"))
                     .arg(quoted(doubtful.last())));
    return false;
}

bool MakeDownloadReplaceListFunc::checkSessionFiles(const ProductIniReader& ini)
{
    SessionFileConflicts conflicts;
    const QStringList ownFiles = ReservedNames::sessionFiles(updateType);
    for (const QString& own : ownFiles) {
        QString ignored;
        conflicts.claim(own, own, &ignored);
    }

    for (const qsizetype line : ini.getListed()) {
        const QString& section = ini.section(ini.getWritten().at(line));
        const QString& key = ini.getWritten().at(line).name;
        if (isDeleteSection(section))
            continue;
        {
            const QString label = entryLabel(section, key);
            QString other;
            const auto conflict = conflicts.claim(key, label, &other);
            if (conflict == SessionFileConflicts::NoConflict)
                continue;
            const bool withOwnFile = ownFiles.contains(other);
            if (withOwnFile && conflict == SessionFileConflicts::DirectoryIsFile)
                emit message(translated(QT_TRANSLATE_NOOP(
                                            "MakeDownloadReplaceListFunc",
                                            "warning: product ini entry %1 needs the product ini's "
                                            "own file %2 as a directory"))
                                 .arg(label, quoted(other)));
            else if (withOwnFile)
                emit message(translated(QT_TRANSLATE_NOOP(
                                            "MakeDownloadReplaceListFunc",
                                            "warning: product ini entry %1 would overwrite the "
                                            "product ini's own file %2"))
                                 .arg(label, quoted(other)));
            else if (conflict == SessionFileConflicts::SameFile)
                emit message(
                    translated(
                        QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                          "warning: product ini entries %1 and %2 would share one "
                                          "session file"))
                        .arg(other, label));
            else
                emit message(translated(QT_TRANSLATE_NOOP(
                                            "MakeDownloadReplaceListFunc",
                                            "warning: product ini entries %1 and %2 cannot both be "
                                            "fetched: one needs the other's file as a directory"))
                                 .arg(other, label));
            return false;
        }
    }
    return true;
}

QString MakeDownloadReplaceListFunc::belowRoot(const QString& path) const
{
    // A path that leads to the root's parent and back into the root names
    // a path of the root all the same.
    const QString viaParent =
        QStringLiteral("../") + QDir(QDir::cleanPath(appRoot)).dirName() + QLatin1Char('/');
    if (path.startsWith(viaParent))
        return path.mid(viaParent.size());
    return path.startsWith(QLatin1String("../")) ? QString() : path;
}

QString MakeDownloadReplaceListFunc::destinationOf(const ProductIniReader& ini,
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

bool MakeDownloadReplaceListFunc::checkTargets(const ProductIniReader& ini)
{
    // Claimed by where they land, relative to the installation root (a
    // file of the parent's section that leads back into the root counts as
    // the root's), under the rules of the client's disk, which ignores
    // letter case and Unicode normalisation by default: two files that
    // land on one there would take each other's place, and every update
    // of the release would fail at the second one's rename.
    SessionFileConflicts installed;
    QList<std::pair<QString, QString>> deletions; // target, entry
    for (const qsizetype line : ini.getListed()) {
        const ProductIniReader::Entry& entry = ini.getWritten().at(line);
        const QString destination = QDir::cleanPath(destinationOf(ini, entry));
        const QString below = belowRoot(destination);
        const QString target = below.isEmpty() ? destination : below;
        const QString label = entryLabel(ini.section(entry), entry.name);
        if (isDeleteSection(ini.section(entry))) {
            deletions.append({target, label});
            continue;
        }
        QString other;
        const auto conflict = installed.claim(target, label, &other);
        if (conflict == SessionFileConflicts::NoConflict)
            continue;
        emit message(
            translated(conflict == SessionFileConflicts::SameFile
                           ? QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                               "warning: product ini entries %1 and %2 would "
                                               "install to one file %3 (names that differ only in "
                                               "letter case or Unicode normalisation are one file "
                                               "on the client's disk)")
                           : QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                               "warning: product ini entries %1 and %2 cannot "
                                               "both be installed: %3 would have to be a file and "
                                               "a directory"))
                .arg(other, label, quoted(target)));
        return false;
    }
    // Installed and then deleted on every run, and reported as success.
    for (const auto& [target, label] : std::as_const(deletions)) {
        const QString owner = installed.fileOwner(target);
        if (owner.isEmpty())
            continue;
        emit message(translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                  "warning: product ini entry %1 would delete %2, "
                                                  "which entry %3 installs"))
                         .arg(label, quoted(target), owner));
        return false;
    }
    return true;
}

bool MakeDownloadReplaceListFunc::checkReservedNames(const ProductIniReader& ini)
{
    for (const qsizetype line : ini.getListed()) {
        const ProductIniReader::Entry& entry = ini.getWritten().at(line);
        const bool isDelete = isDeleteSection(ini.section(entry));
        const QString destination = destinationOf(ini, entry);
        const QString relative = belowRoot(destination);
        if (relative.isEmpty() || !ReservedNames::isReservedInRoot(relative))
            continue;
        emit message(
            translated(isDelete
                           ? QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                               "warning: product ini entry %1 would delete %2, "
                                               "which the updater keeps for itself")
                           : QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                               "warning: product ini entry %1 would install "
                                               "%2, which the updater keeps for itself"))
                .arg(entryLabel(ini.section(entry), entry.name), quoted(destination)));
        return false;
    }
    return true;
}

MakeDownloadReplaceListFunc::EntryProblem
MakeDownloadReplaceListFunc::planEntry(const ProductIniReader& ini,
                                       const ProductIniReader::Entry& listed, PlannedEntry& entry,
                                       PlanFileChecks::Check& check) const
{
    const QString& section = ini.section(listed);
    const QString& key = listed.name;
    if (isDeleteSection(section)) {
        // Directories are listed too; their removal is left to fail
        // quietly later.
        entry.deletePath = key;
        check.deleteEntry = true;
        check.installedPath = joinPath(appRoot, key);
        return NoProblem;
    }
    // One damaged line makes the whole manifest suspect: the run stops at it
    // rather than installing a partial version.
    ProductIniReader::ValueKind kind = ProductIniReader::Text;
    const QString value = ini.value(listed, &kind);
    if (kind == ProductIniReader::StoredObject)
        return StoredObject;
    const QStringList fields = fieldsOf(value);
    if (fields.size() != 2 && fields.size() != 5)
        return InvalidFields;

    FileDownloadSpecification& download = entry.download;
    download.section = section;
    download.fileName = key;
    download.md5 = fields.at(0);
    download.size = toSize(fields.at(1), &download.sizeKnown);

    FileReplaceSpecification& replace = entry.replace;
    replace.section = section;
    replace.fileName = key;
    if (fields.size() == 5) {
        replace.setUnzip(fields.at(2), toSize(fields.at(3)), fields.at(4));
    }

    // The installation holds a packed file unpacked, the session directory
    // holds it as fetched: each copy is checked against its own digest.
    check.installedPath = joinPath(appRoot, replace.destFileName(QString()));
    check.installedMd5 = replace.hasUnzip() ? replace.unzipMd5() : download.md5;
    check.fetchedPath = tempDir + QLatin1Char('/') + key;
    check.fetchedMd5 = download.md5;
    check.size = replace.hasUnzip() ? replace.unzipSize() : download.size;
    return NoProblem;
}
