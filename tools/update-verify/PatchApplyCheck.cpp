#include "PatchApplyCheck.h"

#include "crypto/CheckSigFunc.h"
#include "crypto/Md5.h"
#include "download/DownloadFileTaskSpecification.h"
#include "download/IniDownloadTaskSpecification.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ReservedNames.h"
#include "patch/MappedFile.h"
#include "patch/PatchApplier.h"
#include "plan/ProductIniChecks.h"
#include "plan/ProductIniReader.h"
#include "plan/RelativePathCheck.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString baseKey(const QString& target, const QString& md5)
{
    return target + QLatin1Char(' ') + md5.toLower();
}

QByteArray readBounded(const QString& path, qint64 limit)
{
    const FileDescriptor fd(
        RegularFile::open(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY));
    QFile file;
    if (!fd.isValid() || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QByteArray();
    return file.read(limit + 1);
}

} // namespace

PatchApplyCheck::PatchApplyCheck(const QString& root, int version, const QString& updateType)
    : root(root)
    , version(version)
    , updateType(updateType)
{}

void PatchApplyCheck::findBases()
{
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,9}$"));
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!number.match(name).hasMatch() || name == QString::number(version))
            continue;
        const QString dir = root + QLatin1Char('/') + name;
        const QByteArray bytes =
            readBounded(dir + QLatin1Char('/') + ReservedNames::productIni(updateType),
                        IniDownloadTaskSpecification::MaxIniSize);
        if (bytes.isEmpty() || bytes.size() > IniDownloadTaskSpecification::MaxIniSize)
            continue;
        // Only names the updater takes become paths.
        const ProductIniReader reader(bytes);
        if (!ProductIniChecks(updateType, QString()).problemOf(bytes, reader).isEmpty())
            continue;
        for (qsizetype i = 0; i < reader.getListed().size(); ++i) {
            const ProductIniReader::Entry& entry = reader.listedAt(i);
            if (ProductIniChecks::isDeleteSection(reader.section(entry)))
                continue;
            FileDownloadSpecification download;
            FileReplaceSpecification replace;
            if (ProductIniChecks::readFile(reader, entry, download, replace) !=
                    ProductIniChecks::NoProblem ||
                replace.hasUnzip() || !PatchList::isMd5(download.md5.toString().toLower()))
                continue;
            const QString target =
                DownloadFileTaskSpecification::remotePathOf(download.section, download.fileName);
            bases.insert(baseKey(target, download.md5.toString()),
                         qMakePair(name.toInt(), dir + QLatin1Char('/') + target));
        }
    }
}

QStringList PatchApplyCheck::check(const QList<PatchList::Entry>& entries)
{
    findBases();
    QStringList problems;
    for (const PatchList::Entry& entry : entries) {
        const auto base = bases.constFind(baseKey(entry.target, entry.baseMd5));
        if (base == bases.cend())
            continue;
        const QString problem = problemOf(entry, base->second);
        if (problem.isEmpty()) {
            ++applied;
            continue;
        }
        problems << QStringLiteral("%1: does not make %2 from version %3's copy: %4")
                        .arg(entry.patchPath(), RelativePathCheck::printable(entry.target))
                        .arg(base->first)
                        .arg(problem);
    }
    return problems;
}

// The base is copied into a private temporary file as it is hashed, and
// the copy is mapped: a tree being uploaded to may truncate its own files,
// and a mapped file that shrinks would fault the reader.
QString PatchApplyCheck::problemOf(const PatchList::Entry& entry, const QString& basePath) const
{
    QTemporaryFile copy;
    const FileDescriptor original(
        RegularFile::open(AT_FDCWD, QFile::encodeName(basePath).constData(), O_RDONLY));
    if (!original.isValid() || !copy.open())
        return QStringLiteral("its base cannot be read: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    Md5 baseMd5;
    quint64 baseSize = 0;
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(original.get(), piece.data(), size_t(piece.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QStringLiteral("its base cannot be read: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        if (got == 0)
            break;
        baseMd5.addData(QByteArrayView(piece.constData(), got));
        baseSize += quint64(got);
        if (copy.write(piece.constData(), got) != got)
            return QStringLiteral("its base cannot be copied: ") + copy.errorString();
    }
    // A damaged base is its own version's problem, found when that is
    // checked.
    if (baseSize != entry.baseSize || !CheckSigFunc::matches(baseMd5.result(), entry.baseMd5))
        return QString();
    if (!copy.flush())
        return QStringLiteral("its base cannot be copied: ") + copy.errorString();
    const MappedFile base(copy.fileName());
    if (!base.isMapped())
        return QStringLiteral("its base cannot be read: ") + base.problem();
    const FileDescriptor patch(
        RegularFile::open(AT_FDCWD,
                          QFile::encodeName(root + QLatin1Char('/') + QString::number(version) +
                                            QLatin1Char('/') + entry.patchPath())
                              .constData(),
                          O_RDONLY));
    if (!patch.isValid())
        return QString::fromLocal8Bit(std::strerror(errno));
    PatchApplier applier(base.bytes(), entry.resultSize);
    const auto discard = [](const char*, qsizetype) { return true; };
    // Within its listed size: the patch's own check names a longer one.
    for (quint64 total = 0; total <= entry.patchSize;) {
        const ssize_t got = ::read(patch.get(), piece.data(), size_t(piece.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        if (got == 0)
            break;
        total += quint64(got);
        if (!applier.add(piece.constData(), qsizetype(got), discard))
            return applier.problem();
    }
    if (!applier.finish())
        return applier.problem();
    if (!CheckSigFunc::matches(applier.resultMd5(), entry.resultMd5))
        return QStringLiteral("its result's MD5 is not %1").arg(entry.resultMd5);
    return QString();
}
