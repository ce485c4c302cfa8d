/*
 * Parses trimmed text in base 10; the ok flag tells a real 0 from text that is no number.
 */
#include "app/DecimalNumber.h"

std::optional<int> DecimalNumber::toInt(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<uint> DecimalNumber::toUInt(const QString& text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok, 10);
    return ok ? std::optional<uint>(value) : std::nullopt;
}
