#include "plan/HexDigest.h"

namespace {

int lowerHexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

HexDigest::HexDigest(const QString& text)
{
    if (text.size() == Digits) {
        packed = true;
        for (qsizetype i = 0; i < Digits && packed; i += 2) {
            const int high = lowerHexValue(text.at(i));
            const int low = lowerHexValue(text.at(i + 1));
            packed = high >= 0 && low >= 0;
            if (packed)
                bytes[size_t(i / 2)] = quint8(high << 4 | low);
        }
    }
    if (!packed && !text.isEmpty())
        other = std::make_unique<QString>(text);
}

HexDigest::HexDigest(const HexDigest& that)
    : bytes(that.bytes)
    , packed(that.packed)
    , other(that.other ? std::make_unique<QString>(*that.other) : nullptr)
{}

HexDigest& HexDigest::operator=(const HexDigest& that)
{
    if (this != &that)
        *this = HexDigest(that);
    return *this;
}

QString HexDigest::toString() const
{
    if (!packed)
        return other ? *other : QString();
    static const char digits[] = "0123456789abcdef";
    QString text(Digits, Qt::Uninitialized);
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[qsizetype(2 * i)] = QLatin1Char(digits[bytes[i] >> 4]);
        text[qsizetype(2 * i + 1)] = QLatin1Char(digits[bytes[i] & 0xf]);
    }
    return text;
}
