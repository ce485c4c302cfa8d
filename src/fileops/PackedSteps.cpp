#include "fileops/PackedSteps.h"

namespace {

void putNumber(QByteArray& bytes, quint64 value)
{
    // Seven bits to a byte, the lowest first; the top bit says more follow.
    do {
        const char low = char(value & 0x7f);
        value >>= 7;
        bytes.append(value ? char(low | 0x80) : low);
    } while (value);
}

// Reads what the functions above wrote, from `at` on.
class Reader
{
public:
    Reader(const QByteArray& bytes, qsizetype at)
        : data(bytes.constData() + at)
    {}

    quint64 number()
    {
        quint64 value = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = quint8(*data++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
    }

    quint8 byte() { return quint8(*data++); }

    QString text()
    {
        // The length in bytes for UTF-8, in code units for UTF-16.
        const quint64 header = number();
        const auto length = qsizetype(header >> 1);
        QString result;
        if (header & 1) {
            result.resize(length);
            memcpy(result.data(), data, size_t(length) * sizeof(char16_t));
            data += length * qsizetype(sizeof(char16_t));
        } else {
            result = QString::fromUtf8(data, length);
            data += length;
        }
        return result;
    }

private:
    const char* data;
};

QString directoryOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Non-null, also when empty.
QString joined(QStringView head, const QString& tail)
{
    QString result;
    result.reserve(head.size() + tail.size() + 1);
    result.append(head).append(tail);
    return result;
}

} // namespace

void PackedSteps::putText(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    if (QString::fromUtf8(utf8) == text) {
        putNumber(bytes, quint64(utf8.size()) << 1);
        bytes.append(utf8);
        return;
    }
    putNumber(bytes, (quint64(text.size()) << 1) | 1);
    bytes.append(reinterpret_cast<const char*>(text.utf16()),
                 text.size() * qsizetype(sizeof(char16_t)));
}

void PackedSteps::putDirectoryAndName(const QString& path)
{
    // 0: a null path; else the directory's number plus one, then the name.
    if (path.isNull()) {
        putNumber(bytes, 0);
        return;
    }
    const QString directory = directoryOf(path);
    auto found = directoryIndex.constFind(directory);
    if (found == directoryIndex.constEnd()) {
        found = directoryIndex.insert(directory, quint32(directories.size()));
        directories.append(directory);
    }
    putNumber(bytes, quint64(*found) + 1);
    putText(QStringView(path).sliced(directory.size()));
}

void PackedSteps::putShared(const QString& path, const QString& base)
{
    // 0: a null path; else the length shared with `base` plus one, then
    // the rest.
    if (path.isNull()) {
        putNumber(bytes, 0);
        return;
    }
    qsizetype shared = 0;
    const qsizetype most = std::min(path.size(), base.size());
    while (shared < most && path.at(shared) == base.at(shared))
        ++shared;
    // Not within a surrogate pair: each part must stand as text alone.
    if (shared > 0 && shared < path.size() && path.at(shared).isLowSurrogate())
        --shared;
    putNumber(bytes, quint64(shared) + 1);
    putText(QStringView(path).sliced(shared));
}

void PackedSteps::append(const RollbackData& step)
{
    starts.append(bytes.size());
    bytes.append(char(step.operation));
    putNumber(bytes, quint64(qint64(step.journalId) + 1));
    putNumber(bytes, step.displacedInode);
    putDirectoryAndName(step.path);
    putShared(step.previousPath, step.path);
    putShared(step.scratchPath, step.path);
    putShared(step.displacedPath, step.path);
}

RollbackData PackedSteps::at(qsizetype i) const
{
    Reader reader(bytes, starts.at(i));
    const auto operation = RollbackData::Operation(reader.byte());
    const int journalId = int(qint64(reader.number()) - 1);
    const quint64 inode = reader.number();
    QString path;
    if (const quint64 directory = reader.number())
        path = joined(directories.at(qsizetype(directory - 1)), reader.text());
    const auto shared = [&]() -> QString {
        const quint64 code = reader.number();
        if (code == 0)
            return QString();
        return joined(QStringView(path).first(qsizetype(code - 1)), reader.text());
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
