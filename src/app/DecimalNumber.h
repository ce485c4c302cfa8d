#pragma once

#include <QString>

#include <optional>

// Whole decimal numbers as written in the settings files and on the command
// line: optionally signed, surrounding white space tolerated, base 10 only.
// A number that does not fit the type is not a number; it is never wrapped
// or cut down to fit.
class DecimalNumber
{
public:
    DecimalNumber() = delete;

    static std::optional<int> toInt(const QString& text);
    // No sign but an optional "+": a negative text is not a number.
    static std::optional<uint> toUInt(const QString& text);
};
