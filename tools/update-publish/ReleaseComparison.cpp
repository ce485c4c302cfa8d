#include "ReleaseComparison.h"

#include "PublishError.h"
#include "ReleasePublisher.h"
#include "crypto/Md5.h"
#include "tasks/WorkerThreads.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

namespace {

const QString DeleteSection = QStringLiteral("delete");

bool byPath(const ReleaseComparison::Change& a, const ReleaseComparison::Change& b)
{
    return a.path < b.path;
}

ReleaseComparison::Content hashFile(const QByteArray& source)
{
    QFile file(QFile::decodeName(source));
    if (!file.open(QIODevice::ReadOnly))
        throw PublishError(
            QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    Md5 md5;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw PublishError(
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        if (got == 0)
            break;
        md5.addData(QByteArrayView(buffer.constData(), got));
        size += got;
    }
    return {md5.result().toHex(), size};
}

} // namespace

ReleaseComparison::ReleaseComparison(const Contents& before, const Contents& after)
{
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend())
            added << Change{it.key(), it->size, 0};
        else if (!(*old == *it))
            changed << Change{it.key(), it->size, old->size};
        else
            ++unchanged;
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()))
            removed << Change{it.key(), it->size, 0};
    for (QList<Change>* list : {&added, &changed, &removed})
        std::sort(list->begin(), list->end(), byPath);
}

qint64 ReleaseComparison::bytesOf(const QList<Change>& changes)
{
    qint64 total = 0;
    for (const Change& change : changes)
        total += change.size;
    return total;
}

int ReleaseComparison::previousPublished(const QString& outputDir, const QString& updateType,
                                         int version)
{
    const QList<int> newest = publishedBelow(outputDir, updateType, version, 1);
    return newest.isEmpty() ? -1 : newest.first();
}

QList<int> ReleaseComparison::publishedBelow(const QString& outputDir, const QString& updateType,
                                             int version, int count)
{
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,9}$"));
    QList<int> found;
    const QString ini = updateType + QStringLiteral(".ini");
    for (const QString& name : QDir(outputDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int candidate = name.toInt(&ok);
        if (!number.match(name).hasMatch() || !ok || candidate >= version)
            continue;
        if (QFileInfo(QDir(outputDir).filePath(name + QLatin1Char('/') + ini)).isFile())
            found << candidate;
    }
    std::sort(found.begin(), found.end(), std::greater<int>());
    return found.mid(0, qMax(0, count));
}

ReleaseComparison::Contents ReleaseComparison::readProductIni(const QString& iniPath)
{
    Contents contents;
    for (const PublishedFile& file : readProductIniFiles(iniPath))
        contents.insert(ReleasePublisher::installedPath(file.section, file.path), file.content);
    return contents;
}

QList<ReleaseComparison::PublishedFile>
ReleaseComparison::readProductIniFiles(const QString& iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw PublishError(QStringLiteral("cannot read the product ini %1").arg(iniPath));
    QList<PublishedFile> files;
    for (const QString& section : ini.childGroups()) {
        if (section == DeleteSection)
            continue;
        ini.beginGroup(section);
        for (const QString& key : ini.allKeys()) {
            // md5::size, or md5::size::unpacked md5::unpacked size::name
            // for a packed file.
            const QStringList fields = ini.value(key).toString().split(QStringLiteral("::"));
            if (fields.size() != 2 && fields.size() != 5)
                throw PublishError(QStringLiteral("the product ini %1 has an entry '%2' of "
                                                  "section '%3' that update-publish never writes")
                                       .arg(iniPath, key, section));
            const bool packed = fields.size() == 5;
            files << PublishedFile{section, packed ? fields[4] : key, key, packed,
                                   Content{fields[packed ? 2 : 0].toLatin1().toLower(),
                                           fields[packed ? 3 : 1].toLongLong()}};
        }
        ini.endGroup();
    }
    return files;
}

ReleaseComparison::Contents
ReleaseComparison::hash(const QList<QPair<QString, QByteArray>>& sources)
{
    std::vector<Content> results(size_t(sources.size()));
    std::vector<std::exception_ptr> errors(results.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    WorkerThreads::run(std::max(1, QThread::idealThreadCount()), [&] {
        for (size_t k = next++; k < results.size() && !failed; k = next++) {
            try {
                results[k] = hashFile(sources[qsizetype(k)].second);
            } catch (...) {
                errors[k] = std::current_exception();
                failed = true;
            }
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    Contents contents;
    contents.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i)
        contents.insert(sources[i].first, results[size_t(i)]);
    return contents;
}
