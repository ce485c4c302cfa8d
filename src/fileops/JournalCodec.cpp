#include "fileops/JournalCodec.h"

#include <QDataStream>
#include <QIODevice>

#include <zlib.h>

namespace {

constexpr quint32 FirstFormatVersion = 1;

QDataStream& prepared(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    return stream;
}

void putUint32(QByteArray& bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

quint32 getUint32(const char* bytes)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

quint32 checksum(const char* data, qint64 size)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef*>(data), uInt(size)));
}

void writeStep(QDataStream& stream, const JournalCodec::Step& step)
{
    const bool displacing = !step.displacedPath.isEmpty();
    stream << quint8(displacing ? JournalCodec::DisplacingStepKind : JournalCodec::StepKind)
           << step.operation << step.path << step.previousPath << step.scratchName;
    if (displacing)
        stream << step.displacedPath << quint64(step.displacedInode);
}

// One step's fields after its kind; false when they do not read.
bool readStep(QDataStream& stream, bool displacing, JournalCodec::Step& step)
{
    stream >> step.operation >> step.path >> step.previousPath >> step.scratchName;
    if (displacing)
        stream >> step.displacedPath >> step.displacedInode;
    return stream.status() == QDataStream::Ok && (!displacing || !step.displacedPath.isEmpty());
}

bool isKnownKind(quint8 kind)
{
    return kind >= JournalCodec::StepKind && kind <= JournalCodec::PackedCommitKind;
}

} // namespace

QByteArray JournalCodec::unsealed()
{
    return QByteArray(HeaderBytes, '\0');
}

QByteArray JournalCodec::sealed(QByteArray& record)
{
    const qint64 length = record.size() - HeaderBytes;
    if (length > qint64(MaxRecordBytes))
        return QByteArray();
    const char* payload = record.constData() + HeaderBytes;
    QByteArray frame;
    putUint32(frame, quint32(length));
    putUint32(frame, checksum(payload, length));
    record.replace(0, HeaderBytes, frame);
    return std::move(record);
}

QByteArray JournalCodec::beginRecord()
{
    QByteArray record = unsealed();
    QDataStream stream(&record, QIODevice::Append);
    prepared(stream) << quint8(BeginKind) << FormatVersion;
    return sealed(record);
}

QByteArray JournalCodec::stepsRecord(const QList<Step>& steps)
{
    QByteArray record = unsealed();
    QDataStream stream(&record, QIODevice::Append);
    prepared(stream);
    if (steps.size() == 1 && steps.first().displacedPath.isEmpty()) {
        writeStep(stream, steps.first());
        return sealed(record);
    }
    stream << quint8(StepGroupKind) << quint32(steps.size());
    for (const Step& step : steps)
        writeStep(stream, step);
    return sealed(record);
}

QByteArray JournalCodec::undoneRecord(quint32 id)
{
    QByteArray record = unsealed();
    QDataStream stream(&record, QIODevice::Append);
    prepared(stream) << quint8(UndoneKind) << id;
    return sealed(record);
}

QByteArray JournalCodec::commitRecord(const PackedPathList& deleteList)
{
    const QByteArray& paths = deleteList.encoded();
    if (paths.size() > qsizetype(MaxRecordBytes))
        return QByteArray();
    QByteArray record = unsealed();
    record.reserve(HeaderBytes + 16 + paths.size());
    QDataStream stream(&record, QIODevice::Append);
    prepared(stream) << quint8(PackedCommitKind) << quint64(deleteList.size());
    record.append(paths);
    return sealed(record);
}

bool JournalCodec::readRecord(const QByteArray& payload, bool first, Record& record)
{
    QDataStream stream(payload);
    prepared(stream);
    quint8 kind = 0;
    stream >> kind;
    record.kind = Kind(kind);
    if (first) {
        stream >> record.version;
        return kind == BeginKind && stream.status() == QDataStream::Ok &&
               record.version >= FirstFormatVersion && record.version <= FormatVersion;
    }
    switch (kind) {
    case StepKind:
    case DisplacingStepKind: {
        Step step;
        record.readable << readStep(stream, kind == DisplacingStepKind, step);
        record.steps << step;
        return true;
    }
    case StepGroupKind: {
        quint32 count = 0;
        stream >> count;
        // Each step takes more than a byte, which bounds the count.
        if (stream.status() != QDataStream::Ok || count == 0 || count > quint32(payload.size()))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            quint8 stepKind = 0;
            stream >> stepKind;
            Step step;
            if ((stepKind != StepKind && stepKind != DisplacingStepKind) ||
                !readStep(stream, stepKind == DisplacingStepKind, step))
                return false;
            record.steps << step;
            record.readable << true;
        }
        return true;
    }
    case UndoneKind:
        stream >> record.undoneId;
        return stream.status() == QDataStream::Ok;
    case CommitKind: {
        QStringList deleteList;
        stream >> deleteList;
        record.deleteList = PackedPathList(deleteList);
        return stream.status() == QDataStream::Ok;
    }
    case PackedCommitKind: {
        quint64 count = 0;
        stream >> count;
        const qsizetype at = 1 + qsizetype(sizeof(count));
        return stream.status() == QDataStream::Ok &&
               PackedPathList::fromEncoded(payload.sliced(at), count, &record.deleteList);
    }
    default:
        return false;
    }
}

bool JournalCodec::isSoundRecordAt(const QByteArray& bytes, qint64 at)
{
    if (at + HeaderBytes >= bytes.size())
        return false;
    const quint32 length = getUint32(bytes.constData() + at);
    if (length == 0 || length > MaxRecordBytes || at + HeaderBytes + length > bytes.size())
        return false;
    const char* payload = bytes.constData() + at + HeaderBytes;
    if (!isKnownKind(quint8(payload[0])))
        return false;
    if (checksum(payload, length) != getUint32(bytes.constData() + at + 4))
        return false;
    Record record;
    return readRecord(QByteArray(payload, length), false, record);
}

qint64 JournalCodec::readRecords(const QByteArray& bytes, qint64 at, bool first,
                                 QList<Record>& records)
{
    while (at + HeaderBytes <= bytes.size()) {
        const quint32 length = getUint32(bytes.constData() + at);
        const quint32 sum = getUint32(bytes.constData() + at + 4);
        // A zero length is the reserved space behind the last record.
        if (length == 0 || length > MaxRecordBytes || at + HeaderBytes + length > bytes.size())
            break;
        const char* payload = bytes.constData() + at + HeaderBytes;
        Record record;
        record.offset = at;
        record.size = HeaderBytes + length;
        if (checksum(payload, length) != sum ||
            !readRecord(QByteArray(payload, length), first && records.isEmpty(), record))
            break;
        records << record;
        at += record.size;
    }
    return at;
}

JournalCodec::Contents JournalCodec::parse(const QByteArray& bytes)
{
    Contents contents;
    const qint64 at = readRecords(bytes, 0, true, contents.records);
    contents.end = contents.records.isEmpty() ? 0 : at;
    // Torn by an interruption, the last record is followed by nothing but
    // its own remains and the reserved zeros; a sound record further on
    // means the journal was damaged where it stopped.
    for (qint64 next = at + 1; next + HeaderBytes < bytes.size(); ++next) {
        if (isSoundRecordAt(bytes, next)) {
            contents.damaged = true;
            contents.damagedAt = at;
            readRecords(bytes, next, false, contents.afterDamage);
            break;
        }
    }
    return contents;
}
