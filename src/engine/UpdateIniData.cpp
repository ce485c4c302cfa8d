#include "engine/UpdateIniData.h"

#include "app/Configuration.h"
#include "app/DecimalNumber.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ReservedNames.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString currentGroup = QStringLiteral("current");
const QString versionKey = QStringLiteral("version");
const QString dirKey = QStringLiteral("dir");
const QString typeKey = QStringLiteral("type");

bool isSessionDirName(const QString& name)
{
    const QString prefix = ReservedNames::sessionDirPrefix();
    if (name.size() <= prefix.size() || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool isDirectChildOfTemp(const QString& parent)
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return false;
    if (QDir::cleanPath(parent) == QDir::cleanPath(temp))
        return true;
    // The same directory may be reached through a symlinked path (on macOS
    // the per-user temp dir lives below /private/var as well as /var).
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    const QString canonicalTemp = QFileInfo(temp).canonicalFilePath();
    return !canonicalParent.isEmpty() && canonicalParent == canonicalTemp;
}

} // namespace

QString UpdateIniData::filename()
{
    const QFileInfo root(Configuration::getAppRootPath());
    // Resolve the root the way the file system does, so that "../" after a
    // symlinked bundle leads where an open() of the same path would.
    QString rootPath = root.canonicalFilePath();
    if (rootPath.isEmpty())
        rootPath = QDir::cleanPath(root.absoluteFilePath());
    return QDir(rootPath).absoluteFilePath(ReservedNames::settingsFile());
}

void UpdateIniData::modify(int version, const QString& dir, const QString& type)
{
    removeInterruptedWrites();
    QSettings settings(filename(), QSettings::IniFormat);
    settings.beginGroup(currentGroup);
    settings.setValue(versionKey, version);
    settings.setValue(dirKey, dir);
    settings.setValue(typeKey, type);
    settings.endGroup();
    settings.sync();
    syncToDisk();
}

void UpdateIniData::record(int version, const QString& dir, const QString& type)
{
    int storedVersion = 0;
    QString storedType;
    QString storedDir;
    if (get(&storedVersion, &storedType, &storedDir) && storedVersion == version &&
        storedType == type && storedDir == dir)
        return;
    modify(version, dir, type);
}

bool UpdateIniData::get(int* version, QString* type, QString* dir)
{
    QSettings settings(filename(), QSettings::IniFormat);
    settings.beginGroup(currentGroup);
    const std::optional<int> storedVersion =
        DecimalNumber::toInt(settings.value(versionKey).toString());
    const QString storedDir = settings.value(dirKey).toString();
    const QString storedType = settings.value(typeKey).toString();
    settings.endGroup();

    // isSessionDirectory() also stands for the check that the entry exists,
    // so it comes last.
    if (!storedVersion || storedType.isEmpty() || storedDir.isEmpty() ||
        !isSessionDirectory(storedDir))
        return false;

    if (version)
        *version = *storedVersion;
    if (dir)
        *dir = storedDir;
    if (type)
        *type = storedType;
    return true;
}

void UpdateIniData::cleanup()
{
    removeInterruptedWrites();
    QSettings settings(filename(), QSettings::IniFormat);
    settings.remove(currentGroup);
    settings.sync();
    syncToDisk();
}

void UpdateIniData::syncToDisk()
{
    // The writer replaces the file by a rename; the file holds the user's
    // settings as well as the record, so both its bytes and its name are
    // put on the disk before the run goes on.
    const QByteArray path = QFile::encodeName(filename());
    const FileDescriptor file(RegularFile::open(AT_FDCWD, path.constData(), O_RDONLY));
    if (file.isValid())
        FilePlatform::syncAll(file.get());
    FilePlatform::syncDirectory(QFile::encodeName(QFileInfo(filename()).path()).constData());
}

void UpdateIniData::removeInterruptedWrites()
{
    const QString path = filename();
    // The lock of the settings writer; a lock its dead holder left is
    // taken over.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(0))
        return;
    const QFileInfo file(path);
    // The writer's temporary names: the file's name, "." and six letters or
    // digits.
    static const QRegularExpression temporary(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(file.fileName())));
    const QDir dir = file.dir();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!temporary.match(name).hasMatch())
            continue;
        const QByteArray native = QFile::encodeName(dir.filePath(name));
        struct stat st;
        // Only a regular file of ours, never a link.
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlink(native.constData());
    }
}

bool UpdateIniData::isSessionDirectory(const QString& dir)
{
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    // Cleaning a path resolves ".." textually, while the kernel resolves it
    // after following symlinks; with a ".." in it the cleaned path might not
    // name the entry that callers would later act on.
    if (dir.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;

    // Without a trailing "/" lstat() looks at the entry itself rather than
    // at the target of a symlink.
    const QString path = QDir::cleanPath(dir);
    const QFileInfo info(path);
    if (!isSessionDirName(info.fileName()) || !isDirectChildOfTemp(info.path()))
        return false;

    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
