#include "plan/PackedCoding.h"

#include <algorithm>
#include <cstring>

void PackedCoding::putNumber(QByteArray& bytes, quint64 value)
{
    // Seven bits to a byte, the lowest first; the top bit says more follow.
    do {
        const char low = char(value & 0x7f);
        value >>= 7;
        bytes.append(value ? char(low | 0x80) : low);
    } while (value);
}

void PackedCoding::putText(QByteArray& bytes, QStringView text)
{
    // The length in bytes for UTF-8, in code units for UTF-16; the lowest
    // bit tells which.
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

qsizetype PackedCoding::sharedLength(QStringView path, QStringView base)
{
    qsizetype shared = 0;
    const qsizetype most = std::min(path.size(), base.size());
    while (shared < most && path.at(shared) == base.at(shared))
        ++shared;
    if (shared > 0 && shared < path.size() && path.at(shared).isLowSurrogate())
        --shared;
    return shared;
}

QString PackedCoding::joined(QStringView head, QStringView tail)
{
    QString result;
    result.reserve(head.size() + tail.size() + 1);
    result.append(head).append(tail);
    return result;
}

quint64 PackedCoding::Reader::number()
{
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (data == end)
            break;
        const auto byte = quint8(*data++);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return broken ? 0 : value;
    }
    broken = true;
    return 0;
}

quint8 PackedCoding::Reader::byte()
{
    if (broken || data == end) {
        broken = true;
        return 0;
    }
    return quint8(*data++);
}

QString PackedCoding::Reader::text()
{
    const quint64 header = number();
    const quint64 units = header >> 1;
    const quint64 width = (header & 1) ? sizeof(char16_t) : 1;
    if (broken || units > quint64(end - data) / width) {
        broken = true;
        return QString();
    }
    const auto length = qsizetype(units);
    QString result;
    if (header & 1) {
        result.resize(length);
        memcpy(result.data(), data, size_t(length) * sizeof(char16_t));
    } else {
        result = QString::fromUtf8(data, length);
    }
    data += length * qsizetype(width);
    return result;
}
