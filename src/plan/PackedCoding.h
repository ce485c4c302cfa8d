#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

// The byte coding of the packed lists (PackedSteps, PackedPathList):
// numbers in seven bits to a byte, text as UTF-8 where that gives it back
// exactly, else as UTF-16, each prefixed by its length.
class PackedCoding
{
public:
    PackedCoding() = delete;

    static void putNumber(QByteArray& bytes, quint64 value);
    static void putText(QByteArray& bytes, QStringView text);
    // How much of `path` the coding may take from `base`: the length they
    // share, never within a surrogate pair (each part must stand as text
    // alone).
    static qsizetype sharedLength(QStringView path, QStringView base);
    // `head` followed by `tail`; not null, also when empty.
    static QString joined(QStringView head, QStringView tail);

    // Reads what the functions above wrote. Bounded: a read past the end
    // or a malformed length makes the reader fail, and every later read
    // then gives 0 or empty text.
    class Reader
    {
    public:
        Reader(const char* begin, const char* end)
            : data(begin)
            , end(end)
        {}
        Reader(const QByteArray& bytes, qsizetype at)
            : Reader(bytes.constData() + at, bytes.constData() + bytes.size())
        {}

        quint64 number();
        quint8 byte();
        QString text();
        bool failed() const { return broken; }
        bool atEnd() const { return data == end; }
        const char* position() const { return data; }

    private:
        const char* data;
        const char* end;
        bool broken = false;
    };
};
