#include "ReleasePublisher.h"

#include "PublishError.h"
#include "crypto/RsaHelpers.h"
#include "crypto/SigningKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <zlib.h>

#include <climits>

namespace {

constexpr qint64 ChunkSize = 64 * 1024;
const QString BinSection = QStringLiteral("bin_macosx");
const QString DeleteSection = QStringLiteral("delete");
const QString FieldSeparator = QStringLiteral("::");

QString hex(const QCryptographicHash& hash)
{
    return QString::fromLatin1(hash.result().toHex());
}

// Streams `source` into `target` (which must not exist yet) and returns the
// MD5 of the bytes; `size` receives their number.
QString copyWithDigest(const QString& source, const QString& target, quint64* size)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PublishError(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw PublishError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(ChunkSize, Qt::Uninitialized);
    *size = 0;
    for (;;) {
        const qint64 got = in.read(buffer.data(), ChunkSize);
        if (got < 0)
            throw PublishError(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
        if (out.write(buffer.constData(), got) != got)
            throw PublishError(
                QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        *size += quint64(got);
    }
    if (!out.flush())
        throw PublishError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    return hex(hash);
}

// Streams `source` into the gzip file `target` and returns the MD5 of the
// unpacked bytes; `size` receives their number.
QString packWithDigest(const QString& source, const QString& target, quint64* size)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PublishError(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    if (QFileInfo::exists(target))
        throw PublishError(QStringLiteral("cannot write %1: it exists").arg(target));
    gzFile gz = gzopen(QFile::encodeName(target).constData(), "wb9");
    if (!gz)
        throw PublishError(QStringLiteral("cannot write %1").arg(target));
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(ChunkSize, Qt::Uninitialized);
    *size = 0;
    bool ok = true;
    for (;;) {
        const qint64 got = in.read(buffer.data(), ChunkSize);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        hash.addData(QByteArrayView(buffer.constData(), got));
        if (gzwrite(gz, buffer.constData(), unsigned(got)) != int(got)) {
            ok = false;
            break;
        }
        *size += quint64(got);
    }
    if (gzclose(gz) != Z_OK || !ok)
        throw PublishError(QStringLiteral("cannot pack %1 into %2").arg(source, target));
    return hex(hash);
}

QString digestOf(const QString& path, quint64* size)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw PublishError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    *size = quint64(file.size());
    return hex(hash);
}

void checkName(const QString& what, const QString& name, bool isFieldValue)
{
    if (name.isEmpty())
        throw PublishError(QStringLiteral("%1 is empty").arg(what));
    if (name.contains(QLatin1Char('\\')))
        throw PublishError(QStringLiteral("%1 '%2' contains a backslash, which the product ini "
                                          "cannot hold")
                               .arg(what, name));
    if (isFieldValue && name.contains(FieldSeparator))
        throw PublishError(QStringLiteral("%1 '%2' contains \"::\", the product ini's field "
                                          "separator")
                               .arg(what, name));
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw PublishError(
                QStringLiteral("%1 '%2' contains a control character").arg(what, name));
}

void checkSectionName(const QString& name)
{
    checkName(QStringLiteral("section name"), name, false);
    if (name.contains(QLatin1Char('/')))
        throw PublishError(QStringLiteral("section name '%1' contains '/'").arg(name));
    if (name == DeleteSection)
        throw PublishError(QStringLiteral("'delete' is the name of the list of removed files, "
                                          "not of a section"));
    // The INI reader keeps "General" for keys outside any section.
    if (name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        throw PublishError(QStringLiteral("section name '%1' is reserved by the product ini's "
                                          "format")
                               .arg(name));
}

} // namespace

ReleasePublisher::ReleasePublisher(Options options)
    : options(std::move(options))
{}

QString ReleasePublisher::versionDir() const
{
    return QDir(options.outputDir).filePath(QString::number(options.version));
}

int ReleasePublisher::packedCount() const
{
    return int(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.packed; }));
}

QString ReleasePublisher::installedPath(const QString& section, const QString& path)
{
    return section == BinSection ? QStringLiteral("../") + path : path;
}

void ReleasePublisher::publish()
{
    checkOptions();
    collectEntries();
    collectDeletes();
    prepareOutput();

    QTemporaryDir staging(QDir(options.outputDir).filePath(QStringLiteral(".publishing-XXXXXX")));
    if (!staging.isValid())
        throw PublishError(QStringLiteral("cannot write below %1: %2")
                               .arg(options.outputDir, staging.errorString()));
    writeFiles(staging.path());
    const QString iniPath = QDir(staging.path()).filePath(options.updateType + ".ini");
    writeProductIni(iniPath);
    checkProductIniReadsBack(iniPath);
    signProductIni(iniPath);
    moveIntoPlace(staging.path());
    staging.setAutoRemove(false);
}

void ReleasePublisher::checkOptions() const
{
    if (options.version < 0)
        throw PublishError(QStringLiteral("the target version must be a number of 0 or more"));
    checkName(QStringLiteral("update type"), options.updateType, false);
    if (options.updateType.contains(QLatin1Char('/')))
        throw PublishError(QStringLiteral("update type '%1' contains '/'").arg(options.updateType));
    if (options.outputDir.isEmpty())
        throw PublishError(QStringLiteral("no output directory given"));
    if (options.sections.isEmpty())
        throw PublishError(QStringLiteral("no section given"));
    QSet<QString> names;
    for (const SectionDir& section : options.sections) {
        checkSectionName(section.name);
        if (names.contains(section.name))
            throw PublishError(QStringLiteral("section '%1' is given twice").arg(section.name));
        names.insert(section.name);
    }
    if (!QFileInfo(options.privateKeyFile).isReadable())
        throw PublishError(
            QStringLiteral("cannot read the private key file '%1'").arg(options.privateKeyFile));
}

QStringList ReleasePublisher::filesBelow(const QString& givenDir, const QString& what) const
{
    const QString dir = QFileInfo(givenDir).absoluteFilePath();
    const QFileInfo root(dir);
    if (!root.isDir() || !root.isReadable())
        throw PublishError(QStringLiteral("cannot read %1 directory '%2'").arg(what, dir));
    QStringList files;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(dir);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        if (info.isSymLink())
            throw PublishError(QStringLiteral("'%1' is a symbolic link; a release holds plain "
                                              "files only")
                                   .arg(path));
        // A name that is not valid in the file-system encoding does not
        // survive the round trip through text and cannot be served.
        if (!QFileInfo::exists(QFile::decodeName(QFile::encodeName(path))))
            throw PublishError(QStringLiteral("the name of '%1' cannot be represented").arg(path));
        if (info.isDir())
            continue;
        if (!info.isFile())
            throw PublishError(QStringLiteral("'%1' is not a regular file").arg(path));
        files << relative;
    }
    files.sort();
    return files;
}

bool ReleasePublisher::matchesPackPattern(const QString& path) const
{
    const QString name = path.section(QLatin1Char('/'), -1);
    for (const QString& pattern : options.packPatterns) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        if (re.match(name).hasMatch())
            return true;
    }
    return false;
}

void ReleasePublisher::collectEntries()
{
    for (const SectionDir& section : options.sections) {
        const QStringList files = filesBelow(section.dir, QStringLiteral("section"));
        const QSet<QString> present(files.begin(), files.end());
        for (const QString& path : files) {
            Entry entry;
            entry.section = section.name;
            entry.path = path;
            entry.source = QDir(section.dir).absoluteFilePath(path);
            entry.packed = matchesPackPattern(path);
            checkName(QStringLiteral("file name"), path, entry.packed);
            if (entry.packed && present.contains(entry.key()))
                throw PublishError(QStringLiteral("'%1' would be packed onto '%2' of the same "
                                                  "section")
                                       .arg(path, entry.key()));
            entries << entry;
        }
    }
}

void ReleasePublisher::collectDeletes()
{
    QSet<QString> installed;
    for (const Entry& entry : std::as_const(entries))
        installed.insert(installedPath(entry.section, entry.path));
    QSet<QString> listed;
    auto add = [&](const QString& path) {
        checkName(QStringLiteral("removed path"), path, false);
        if (!listed.contains(path))
            deletes << path;
        listed.insert(path);
    };
    for (const QString& path : options.deletePaths)
        add(QDir::cleanPath(path));
    for (const SectionDir& section : options.previous)
        for (const QString& path : filesBelow(section.dir, QStringLiteral("previous release")))
            if (!installed.contains(installedPath(section.name, path)))
                add(installedPath(section.name, path));
}

void ReleasePublisher::prepareOutput()
{
    if (!QDir().mkpath(options.outputDir))
        throw PublishError(
            QStringLiteral("cannot create the output directory '%1'").arg(options.outputDir));
    const QDir target(versionDir());
    if (target.exists() && !target.isEmpty() && !options.replace)
        throw PublishError(QStringLiteral("'%1' exists and is not empty (use --replace to "
                                          "publish over it)")
                               .arg(versionDir()));
}

void ReleasePublisher::writeFiles(const QString& staging)
{
    const QDir root(staging);
    for (Entry& entry : entries) {
        const QString relative = entry.section + QLatin1Char('/') + entry.key();
        const QString target = root.filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).path()))
            throw PublishError(QStringLiteral("cannot create the directory of %1").arg(target));
        quint64 size = 0;
        if (!entry.packed) {
            const QString md5 = copyWithDigest(entry.source, target, &size);
            entry.value = md5 + FieldSeparator + QString::number(size);
            continue;
        }
        const QString unpackedMd5 = packWithDigest(entry.source, target, &size);
        quint64 packedSize = 0;
        const QString packedMd5 = digestOf(target, &packedSize);
        entry.value = QStringList{packedMd5, QString::number(packedSize), unpackedMd5,
                                  QString::number(size), entry.path}
                          .join(FieldSeparator);
    }
}

void ReleasePublisher::writeProductIni(const QString& iniPath) const
{
    QSettings ini(iniPath, QSettings::IniFormat);
    for (const Entry& entry : entries) {
        ini.beginGroup(entry.section);
        ini.setValue(entry.key(), entry.value);
        ini.endGroup();
    }
    ini.beginGroup(DeleteSection);
    for (const QString& path : deletes)
        ini.setValue(path, QString());
    ini.endGroup();
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw PublishError(QStringLiteral("cannot write the product ini %1").arg(iniPath));
}

// The updater reads the product ini with the same INI reader; anything that
// does not read back exactly as written would install the wrong files.
void ReleasePublisher::checkProductIniReadsBack(const QString& iniPath) const
{
    QSettings ini(iniPath, QSettings::IniFormat);
    if (!ini.childKeys().isEmpty())
        throw PublishError(QStringLiteral("the product ini has keys outside any section"));
    QMap<QString, QMap<QString, QString>> expected;
    for (const Entry& entry : entries)
        expected[entry.section][entry.key()] = entry.value;
    for (const QString& path : deletes)
        expected[DeleteSection][path] = QString();

    QMap<QString, QMap<QString, QString>> actual;
    for (const QString& group : ini.childGroups()) {
        ini.beginGroup(group);
        for (const QString& key : ini.allKeys())
            actual[group][key] = ini.value(key).toString();
        ini.endGroup();
    }
    for (auto section = expected.cbegin(); section != expected.cend(); ++section) {
        if (section.value().isEmpty())
            continue;
        const QMap<QString, QString> read = actual.value(section.key());
        for (auto key = section.value().cbegin(); key != section.value().cend(); ++key)
            if (!read.contains(key.key()) || read.value(key.key()) != key.value())
                throw PublishError(QStringLiteral("the name '%1' in section '%2' does not "
                                                  "survive the product ini's format")
                                       .arg(key.key(), section.key()));
        if (read.size() != section.value().size())
            throw PublishError(
                QStringLiteral("section '%1' reads back with other entries").arg(section.key()));
    }
}

void ReleasePublisher::signProductIni(const QString& iniPath) const
{
    QFile ini(iniPath);
    if (!ini.open(QIODevice::ReadOnly))
        throw PublishError(QStringLiteral("cannot read back %1").arg(iniPath));
    const QByteArray data = ini.readAll();
    try {
        const QByteArray signature = SigningKey(options.privateKeyFile).sign(data);
        write_file(QFile::encodeName(iniPath + QStringLiteral(".sig")).constData(),
                   reinterpret_cast<const unsigned char*>(signature.constData()),
                   static_cast<unsigned long>(signature.size()));
    } catch (const crypt_exception& e) {
        throw PublishError(QStringLiteral("cannot sign with the key file '%1': %2")
                               .arg(options.privateKeyFile, QString::fromLocal8Bit(e.what())));
    }
}

void ReleasePublisher::moveIntoPlace(const QString& staging) const
{
    const QString target = versionDir();
    QString displaced;
    if (QFileInfo::exists(target)) {
        QDir dir(target);
        if (dir.isEmpty()) {
            QDir().rmdir(target);
        } else {
            displaced = staging + QStringLiteral(".replaced");
            if (!QDir().rename(target, displaced))
                throw PublishError(QStringLiteral("cannot move '%1' out of the way").arg(target));
        }
    }
    if (!QDir().rename(staging, target)) {
        if (!displaced.isEmpty())
            QDir().rename(displaced, target);
        throw PublishError(QStringLiteral("cannot move the new release to '%1'").arg(target));
    }
    if (!displaced.isEmpty())
        QDir(displaced).removeRecursively();
}
