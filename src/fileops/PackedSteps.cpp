#include "fileops/PackedSteps.h"

#include "plan/PackedCoding.h"

namespace {

QString directoryOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

void PackedSteps::putDirectoryAndName(const QString& path)
{
    // 0: a null path; else the directory's number plus one, then the name.
    if (path.isNull()) {
        PackedCoding::putNumber(bytes, 0);
        return;
    }
    const QString directory = directoryOf(path);
    auto found = directoryIndex.constFind(directory);
    if (found == directoryIndex.constEnd()) {
        found = directoryIndex.insert(directory, quint32(directories.size()));
        directories.append(directory);
    }
    PackedCoding::putNumber(bytes, quint64(*found) + 1);
    PackedCoding::putText(bytes, QStringView(path).sliced(directory.size()));
}

void PackedSteps::putShared(const QString& path, const QString& base)
{
    // 0: a null path; else the length shared with `base` plus one, then
    // the rest.
    if (path.isNull()) {
        PackedCoding::putNumber(bytes, 0);
        return;
    }
    const qsizetype shared = PackedCoding::sharedLength(path, base);
    PackedCoding::putNumber(bytes, quint64(shared) + 1);
    PackedCoding::putText(bytes, QStringView(path).sliced(shared));
}

void PackedSteps::append(const RollbackData& step)
{
    starts.append(bytes.size());
    bytes.append(char(step.operation));
    PackedCoding::putNumber(bytes, quint64(qint64(step.journalId) + 1));
    PackedCoding::putNumber(bytes, step.displacedInode);
    putDirectoryAndName(step.path);
    putShared(step.previousPath, step.path);
    putShared(step.scratchPath, step.path);
    putShared(step.displacedPath, step.path);
}

RollbackData PackedSteps::at(qsizetype i) const
{
    PackedCoding::Reader reader(bytes, starts.at(i));
    const auto operation = RollbackData::Operation(reader.byte());
    const int journalId = int(qint64(reader.number()) - 1);
    const quint64 inode = reader.number();
    QString path;
    if (const quint64 directory = reader.number())
        path = PackedCoding::joined(directories.at(qsizetype(directory - 1)), reader.text());
    const auto shared = [&]() -> QString {
        const quint64 code = reader.number();
        if (code == 0)
            return QString();
        return PackedCoding::joined(QStringView(path).first(qsizetype(code - 1)), reader.text());
    };
    RollbackData step(operation, path);
    step.previousPath = shared();
    step.scratchPath = shared();
    step.displacedPath = shared();
    step.journalId = journalId;
    step.displacedInode = inode;
    return step;
}

RollbackData PackedSteps::takeLast()
{
    RollbackData step = at(size() - 1);
    bytes.truncate(starts.takeLast());
    return step;
}

void PackedSteps::clear()
{
    bytes = QByteArray();
    starts = QList<qsizetype>();
    directories.clear();
    directoryIndex.clear();
}
