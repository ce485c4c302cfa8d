#include "plan/MakeDownloadReplaceListFunc.h"

#include "app/Configuration.h"
#include "app/IniStoredObjects.h"
#include "filesystem/ReservedNames.h"
#include "plan/PlanFileChecks.h"
#include "plan/ProductIniLayout.h"
#include "plan/RelativePathCheck.h"
#include "plan/SessionFileConflicts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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

QStringList fieldsOf(const QSettings& settings, const QString& key)
{
    return settings.value(key).toString().split(QStringLiteral("::"), Qt::KeepEmptyParts);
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

// The reader's groups that are sections. A top-level key that starts with
// "/" makes the reader list a group with an empty name; entering it enters
// nothing, so its keys would be every key of the file, the top level's and
// every section's, taken once more as files of a section without a name.
QStringList sectionsOf(const QSettings& settings)
{
    QStringList sections = settings.childGroups();
    sections.removeAll(QString());
    return sections;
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

int MakeDownloadReplaceListFunc::getFileCount(QSettings& settings)
{
    int count = 0;
    const QStringList sections = sectionsOf(settings);
    for (const QString& section : sections)
        count += int(keysOf(settings, section).size());
    return count;
}

QStringList MakeDownloadReplaceListFunc::keysOf(QSettings& settings, const QString& section) const
{
    settings.beginGroup(section);
    // allKeys(), not childKeys(): keys holding "/" sit in nested groups.
    QStringList keys = settings.allKeys();
    settings.endGroup();
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const QString& key) { return isTopLevel(section, key); }),
               keys.end());
    return keys;
}

bool MakeDownloadReplaceListFunc::isTopLevel(const QString& section, const QString& key) const
{
    return !topLevelKeys.isEmpty() && topLevelKeys.contains(section + QLatin1Char('/') + key);
}

bool MakeDownloadReplaceListFunc::run()
{
    fileSpecifications.clear();
    const QString iniPath = tempDir + QLatin1Char('/') + productIniName;
    emit message(translated(
        QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc", "Compiling download and replace list")));

    // Only ever read: nothing is set, so the signed file is never rewritten.
    QSettings ini(iniPath, QSettings::IniFormat);
    const QByteArray bytes = readBytes(iniPath);
    // Looked at before the reader parses the file, at its first question.
    if (const int line = IniStoredObjects::firstLine(bytes)) {
        emit message(translated(QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                  "invalid line %1 in product ini: a value "
                                                  "starting with \"@\""))
                         .arg(line));
        return false;
    }
    const ProductIniLayout layout = ProductIniLayout::scan(bytes);
    // A key written both outside and inside a section stays in: it is
    // counted, and refused by checkLayout().
    topLevelKeys = layout.topLevelKeys();
    for (const ProductIniLayout::Key& key : layout.getKeys())
        if (!key.topLevel)
            topLevelKeys.remove(key.fullKey());
    const int entryCount = getFileCount(ini);
    if (entryCount == 0) {
        emit message(translated(
            QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc", "no files in product ini")));
        return false;
    }
    // Nothing is looked at before the whole file has passed: a refused name
    // must not even be hashed (it could name a device or a pipe).
    if (!checkNames(ini, layout) || !checkLayout(ini, layout) || !checkSessionFiles(ini) ||
        !checkReservedNames(ini))
        return false;

    // The entries in reader order, each with the file check it needs. An
    // invalid line ends the run where the reader reaches it; the checks of
    // the entries before it could not change that, so none is made.
    QList<PlanFileChecks::Check> checks;
    QList<PlannedEntry> entries;
    const QStringList sections = sectionsOf(ini);
    for (const QString& section : sections) {
        const QStringList keys = keysOf(ini, section);
        ini.beginGroup(section);
        const bool isDeleteSection = section == QLatin1String("delete");
        for (const QString& key : keys) {
            PlannedEntry entry;
            PlanFileChecks::Check check;
            if (isDeleteSection) {
                // Directories are listed too; their removal is left to fail
                // quietly later.
                entry.deletePath = key;
                check.deleteEntry = true;
                check.installedPath = joinPath(appRoot, key);
            } else if (!planFileEntry(ini, section, key, entry, check)) {
                for (qsizetype i = 0; i <= checks.size(); ++i)
                    emit progress(qreal(i + 1) / entryCount);
                emit message(
                    translated(QT_TRANSLATE_NOOP(
                                   "MakeDownloadReplaceListFunc",
                                   "warning: product ini contains invalid line in section %1"))
                        .arg(section));
                return false;
            }
            entries << entry;
            checks << check;
        }
        ini.endGroup();
    }

    PlanFileChecks::run(checks, QThread::idealThreadCount(), [this, entryCount](qsizetype i) {
        emit progress(qreal(i + 1) / entryCount);
    });
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PlannedEntry& entry = entries.at(i);
        const PlanFileChecks::Check& check = checks.at(i);
        if (check.deleteEntry) {
            if (check.exists)
                fileSpecifications.deleteList.append(entry.deletePath);
            continue;
        }
        if (check.installedPasses)
            continue;
        fileSpecifications.replaceList.append(entry.replace);
        if (!check.fetchedPasses)
            fileSpecifications.downloadList.append(entry.download);
    }
    emit planBuilt(fileSpecifications);
    return true;
}

bool MakeDownloadReplaceListFunc::checkNames(QSettings& settings, const ProductIniLayout& layout)
{
    QSet<QString> sectionsPassed;
    for (const ProductIniLayout::Key& key : layout.getKeys()) {
        if (key.topLevel)
            continue;
        if (!sectionsPassed.contains(key.section)) {
            const auto problem = RelativePathCheck::checkSectionName(key.section);
            if (problem != RelativePathCheck::Acceptable) {
                emit message(
                    translated(QT_TRANSLATE_NOOP(
                                   "MakeDownloadReplaceListFunc",
                                   "warning: product ini contains invalid section name %1: %2"))
                        .arg(quoted(key.section), RelativePathCheck::describe(problem)));
                return false;
            }
            sectionsPassed.insert(key.section);
        }
        const bool isDelete = key.section == QLatin1String("delete");
        const auto problem = isDelete ? RelativePathCheck::checkDeletePath(key.name)
                                      : RelativePathCheck::checkPath(key.name);
        if (problem != RelativePathCheck::Acceptable) {
            emit message(
                translated(QT_TRANSLATE_NOOP(
                               "MakeDownloadReplaceListFunc",
                               "warning: product ini contains invalid name %1 in section %2: %3"))
                    .arg(quoted(key.name), key.section, RelativePathCheck::describe(problem)));
            return false;
        }
        if (isDelete)
            continue;
        const QStringList fields = fieldsOf(settings, key.fullKey());
        if (fields.size() != 5 || fields.at(4).isEmpty())
            continue;
        const auto unpackedProblem = RelativePathCheck::checkPath(fields.at(4));
        if (unpackedProblem != RelativePathCheck::Acceptable) {
            emit message(
                translated(
                    QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                      "warning: product ini contains invalid unpacked name %1 for "
                                      "%2: %3"))
                    .arg(quoted(fields.at(4)), entryLabel(key.section, key.name),
                         RelativePathCheck::describe(unpackedProblem)));
            return false;
        }
    }
    return true;
}

// The scan and the reader must see the same keys, and no key may be read
// both from the top level and from a section: otherwise it is not certain
// which line a value comes from.
bool MakeDownloadReplaceListFunc::checkLayout(QSettings& settings, const ProductIniLayout& layout)
{
    QString doubtful;
    const QSet<QString> writtenAtTop = layout.topLevelKeys();
    for (const ProductIniLayout::Key& key : layout.getKeys())
        if (!key.topLevel && writtenAtTop.contains(key.fullKey()))
            doubtful = key.fullKey();
    const QStringList readerList = settings.allKeys();
    const QSet<QString> readerKeys(readerList.cbegin(), readerList.cend());
    const QSet<QString> scanned = layout.readerKeys();
    for (const QString& key : readerList)
        if (doubtful.isEmpty() && !scanned.contains(key))
            doubtful = key;
    for (const ProductIniLayout::Key& key : layout.getKeys())
        if (doubtful.isEmpty() && !readerKeys.contains(key.fullKey()))
            doubtful = key.fullKey();
    if (doubtful.isEmpty())
        return true;
    emit message(translated(QT_TRANSLATE_NOOP(
                                "MakeDownloadReplaceListFunc",
                                "warning: product ini cannot be read unambiguously at entry %1"))
                     .arg(quoted(doubtful)));
    return false;
}

bool MakeDownloadReplaceListFunc::checkSessionFiles(QSettings& settings)
{
    SessionFileConflicts conflicts;
    const QStringList ownFiles = ReservedNames::sessionFiles(updateType);
    for (const QString& own : ownFiles) {
        QString ignored;
        conflicts.claim(own, own, &ignored);
    }

    const QStringList sections = sectionsOf(settings);
    for (const QString& section : sections) {
        if (section == QLatin1String("delete"))
            continue;
        for (const QString& key : keysOf(settings, section)) {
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

bool MakeDownloadReplaceListFunc::checkReservedNames(QSettings& settings)
{
    const QStringList sections = sectionsOf(settings);
    for (const QString& section : sections) {
        const bool isDeleteSection = section == QLatin1String("delete");
        for (const QString& key : keysOf(settings, section)) {
            QString destination = key;
            if (!isDeleteSection) {
                FileReplaceSpecification file;
                file.section = section;
                file.fileName = key;
                const QStringList fields = fieldsOf(settings, section + QLatin1Char('/') + key);
                if (fields.size() == 5)
                    file.unzipFileName = fields.at(4);
                destination = file.destFileName(QString());
            }
            const QString relative = belowRoot(destination);
            if (relative.isEmpty() || !ReservedNames::isReservedInRoot(relative))
                continue;
            emit message(
                translated(isDeleteSection
                               ? QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                   "warning: product ini entry %1 would delete %2, "
                                                   "which the updater keeps for itself")
                               : QT_TRANSLATE_NOOP("MakeDownloadReplaceListFunc",
                                                   "warning: product ini entry %1 would install "
                                                   "%2, which the updater keeps for itself"))
                    .arg(entryLabel(section, key), quoted(destination)));
            return false;
        }
    }
    return true;
}

bool MakeDownloadReplaceListFunc::planFileEntry(QSettings& settings, const QString& section,
                                                const QString& key, PlannedEntry& entry,
                                                PlanFileChecks::Check& check)
{
    // One damaged line makes the whole manifest suspect: the run stops at it
    // rather than installing a partial version.
    const QStringList fields = fieldsOf(settings, key);
    if (fields.size() != 2 && fields.size() != 5)
        return false;

    FileDownloadSpecification& download = entry.download;
    download.section = section;
    download.fileName = key;
    download.md5 = fields.at(0);
    download.size = toSize(fields.at(1), &download.sizeKnown);

    FileReplaceSpecification& replace = entry.replace;
    replace.section = section;
    replace.fileName = key;
    if (fields.size() == 5) {
        replace.unzipMd5 = fields.at(2);
        replace.unzipSize = toSize(fields.at(3));
        replace.unzipFileName = fields.at(4);
    }

    // The installation holds a packed file unpacked, the session directory
    // holds it as fetched: each copy is checked against its own digest.
    check.installedPath = joinPath(appRoot, replace.destFileName(QString()));
    check.installedMd5 = replace.hasUnzip() ? replace.unzipMd5 : download.md5;
    check.fetchedPath = tempDir + QLatin1Char('/') + key;
    check.fetchedMd5 = download.md5;
    check.size = replace.hasUnzip() ? replace.unzipSize : download.size;
    return true;
}
