#include "plan/MakeDownloadReplaceListFunc.h"

#include "app/Configuration.h"
#include "crypto/CheckSigFunc.h"
#include "plan/FileSpecifications.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace {

const char* const translationContext = "MakeDownloadReplaceListFunc";

QString translated(const char* text)
{
    return QCoreApplication::translate(translationContext, text);
}

// Anything that is not an unsigned decimal number counts as 0.
quint64 toSize(const QString& text)
{
    return text.toULongLong(nullptr, 10);
}

// The root ends in "/" by contract; the join works without it all the same.
QString joinPath(const QString& dir, const QString& relative)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + relative : dir + QLatin1Char('/') + relative;
}

// A file on disk passes when it has the expected digest or, for an empty
// one, a valid signature beside it. The checker's reading texts are not
// wanted here: an unreadable file is simply not current, so nothing is
// connected to it.
bool filePasses(const QString& path, const QString& md5)
{
    if (!QFileInfo::exists(path))
        return false;
    CheckSigFunc check(path, md5);
    return check.run();
}

} // namespace

MakeDownloadReplaceListFunc::MakeDownloadReplaceListFunc(Configuration* configuration,
                                                         FileSpecifications& plan)
    : configuration(configuration)
    , fileSpecifications(&plan)
{}

int MakeDownloadReplaceListFunc::getFileCount(QSettings& settings)
{
    int count = 0;
    const QStringList sections = settings.childGroups();
    for (const QString& section : sections) {
        settings.beginGroup(section);
        // allKeys(), not childKeys(): keys holding "/" sit in nested groups.
        count += settings.allKeys().size();
        settings.endGroup();
    }
    return count;
}

bool MakeDownloadReplaceListFunc::run()
{
    fileSpecifications->clear();
    const QString iniPath =
        configuration->tempDir + QLatin1Char('/') + configuration->updateType + ".ini";
    emit message(translated("Compiling download and replace list"));

    // Only ever read: nothing is set, so the signed file is never rewritten.
    QSettings ini(iniPath, QSettings::IniFormat);
    const int entryCount = getFileCount(ini);
    if (entryCount == 0) {
        emit message(translated("no files in product ini"));
        return false;
    }

    const QString appRoot = Configuration::getAppRootPath();
    int entriesDone = 0;
    const QStringList sections = ini.childGroups();
    for (const QString& section : sections) {
        ini.beginGroup(section);
        const QStringList keys = ini.allKeys();
        if (section == QLatin1String("delete")) {
            for (const QString& key : keys) {
                ++entriesDone;
                emit progress(qreal(entriesDone) / entryCount);
                // Directories are listed too; their removal is left to fail
                // quietly later.
                if (QFileInfo::exists(joinPath(appRoot, key)))
                    fileSpecifications->deleteList.append(key);
            }
        } else {
            for (const QString& key : keys) {
                ++entriesDone;
                emit progress(qreal(entriesDone) / entryCount);
                if (!addFileEntry(ini, section, key, appRoot))
                    return false;
            }
        }
        ini.endGroup();
    }
    return true;
}

bool MakeDownloadReplaceListFunc::addFileEntry(QSettings& settings, const QString& section,
                                               const QString& key, const QString& appRoot)
{
    const QStringList fields =
        settings.value(key).toString().split(QStringLiteral("::"), Qt::KeepEmptyParts);
    if (fields.size() != 2 && fields.size() != 5) {
        // One damaged line makes the whole manifest suspect: the run stops
        // here rather than installing a partial version.
        emit message(
            translated("warning: product ini contains invalid line in section %1").arg(section));
        return false;
    }

    FileDownloadSpecification download;
    download.section = section;
    download.fileName = key;
    download.md5 = fields.at(0);
    download.size = toSize(fields.at(1));

    FileReplaceSpecification replace;
    replace.section = section;
    replace.fileName = key;
    if (fields.size() == 5) {
        replace.unzipMd5 = fields.at(2);
        replace.unzipSize = toSize(fields.at(3));
        replace.unzipFileName = fields.at(4);
    }

    // The installation holds a packed file unpacked, the session directory
    // holds it as fetched: each copy is checked against its own digest.
    const QString installedPath = joinPath(appRoot, replace.destFileName(QString()));
    if (filePasses(installedPath, replace.hasUnzip() ? replace.unzipMd5 : download.md5))
        return true;

    fileSpecifications->replaceList.append(replace);
    const QString fetchedPath = configuration->tempDir + QLatin1Char('/') + key;
    if (!filePasses(fetchedPath, download.md5))
        fileSpecifications->downloadList.append(download);
    return true;
}
