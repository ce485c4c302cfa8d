#include "plan/PackedPathList.h"

#include "plan/PackedCoding.h"

namespace {

// One path after `previous`; false when its bytes do not read.
bool readPath(PackedCoding::Reader& reader, const QString& previous, QString* path)
{
    const quint64 shared = reader.number();
    const QString rest = reader.text();
    if (reader.failed() || shared > quint64(previous.size()))
        return false;
    *path = PackedCoding::joined(QStringView(previous).first(qsizetype(shared)), rest);
    return true;
}

} // namespace

PackedPathList::PackedPathList(std::initializer_list<QString> paths)
{
    for (const QString& path : paths)
        append(path);
}

PackedPathList::PackedPathList(const QStringList& paths)
{
    for (const QString& path : paths)
        append(path);
}

void PackedPathList::append(const QString& path)
{
    qsizetype shared = 0;
    if (count % RestartEvery == 0)
        restarts.append(bytes.size());
    else
        shared = PackedCoding::sharedLength(path, lastPath);
    PackedCoding::putNumber(bytes, quint64(shared));
    PackedCoding::putText(bytes, QStringView(path).sliced(shared));
    lastPath = PackedCoding::joined(path, QStringView());
    ++count;
}

QString PackedPathList::at(qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < count);
    PackedCoding::Reader reader(bytes, restarts.at(i / RestartEvery));
    QString path;
    for (qsizetype k = i - i % RestartEvery; k <= i; ++k)
        readPath(reader, path, &path);
    return path;
}

bool PackedPathList::contains(const QString& path) const
{
    for (const QString& one : *this)
        if (one == path)
            return true;
    return false;
}

QStringList PackedPathList::toList() const
{
    QStringList paths;
    paths.reserve(count);
    for (const QString& path : *this)
        paths.append(path);
    return paths;
}

bool PackedPathList::fromEncoded(const QByteArray& bytes, quint64 paths, PackedPathList* list)
{
    // Each path takes two bytes at least, which bounds the count.
    if (paths > quint64(bytes.size()) / 2 + 1)
        return false;
    PackedPathList read;
    read.bytes = bytes;
    PackedCoding::Reader reader(bytes, 0);
    QString path;
    for (quint64 i = 0; i < paths; ++i) {
        const qsizetype at = reader.position() - bytes.constData();
        if (read.count % RestartEvery == 0) {
            // A path kept whole starts with a shared length of 0.
            if (at >= bytes.size() || bytes.at(at) != '\0')
                return false;
            read.restarts.append(at);
        }
        if (!readPath(reader, path, &path))
            return false;
        ++read.count;
    }
    if (!reader.atEnd())
        return false;
    read.lastPath = path;
    *list = std::move(read);
    return true;
}

PackedPathList::const_iterator::const_iterator(const PackedPathList* list, qsizetype index)
    : list(list)
    , index(index)
{
    if (index < list->count)
        decode();
}

void PackedPathList::const_iterator::decode()
{
    PackedCoding::Reader reader(list->bytes, offset);
    readPath(reader, current, &current);
    offset = reader.position() - list->bytes.constData();
}

PackedPathList::const_iterator& PackedPathList::const_iterator::operator++()
{
    if (++index < list->count)
        decode();
    return *this;
}
