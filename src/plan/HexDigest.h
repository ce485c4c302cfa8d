#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>

// A digest as the product ini writes it, as text, kept compactly: the
// usual form, 32 lower-case hex digits, as its 16 bytes inline (a plan of
// 100,000 files keeps two of them per file); any other text, which the
// checks then refuse, as it was given. Reads back as the text it was made
// from.
class HexDigest
{
public:
    HexDigest() = default;
    HexDigest(const QString& text);
    HexDigest(const HexDigest& other);
    HexDigest(HexDigest&& other) noexcept = default;
    HexDigest& operator=(const HexDigest& other);
    HexDigest& operator=(HexDigest&& other) noexcept = default;
    ~HexDigest() = default;

    QString toString() const;
    operator QString() const { return toString(); }
    bool isEmpty() const { return !packed && (!other || other->isEmpty()); }
    qsizetype size() const { return packed ? Digits : (other ? other->size() : 0); }
    void clear() { *this = HexDigest(); }

    bool operator==(const HexDigest& that) const { return toString() == that.toString(); }
    bool operator!=(const HexDigest& that) const { return !(*this == that); }

private:
    static constexpr qsizetype Digits = 32;

    std::array<quint8, Digits / 2> bytes{};
    bool packed = false;
    // Text that is not in the usual form; null when there is none.
    std::unique_ptr<QString> other;
};

// Its members move as bytes.
Q_DECLARE_TYPEINFO(HexDigest, Q_RELOCATABLE_TYPE);
