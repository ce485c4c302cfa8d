#include "tasks/ProgressSum.h"

#include <cmath>

namespace {

constexpr int FractionBits = 96;
// Far beyond any weight a task is given; larger values are held at it.
constexpr double Limit = 1073741824.0; // 2^30

} // namespace

ProgressSum::Fixed ProgressSum::toFixed(double value)
{
    // The negated comparison also catches NaN, which counts as 0.
    if (!(value > -Limit))
        value = std::isnan(value) ? 0.0 : -Limit;
    else if (value > Limit)
        value = Limit;
    return Fixed(std::ldexp(value, FractionBits));
}

void ProgressSum::set(const void* part, double value)
{
    Part& entry = parts[part];
    if (entry.count == 0)
        entry.count = 1;
    const Fixed fixed = toFixed(value);
    sum += (fixed - entry.value) * entry.count;
    entry.value = fixed;
}

void ProgressSum::add(const void* part, double value)
{
    Part& entry = parts[part];
    const Fixed fixed = toFixed(value);
    // All appearances take the newest value: a part counted once at 0.2 and added at 0.5 raises
    // the sum by 0.5 * 2 - 0.2 = 0.8.
    sum += fixed * (entry.count + 1) - entry.value * entry.count;
    entry.value = fixed;
    ++entry.count;
}

void ProgressSum::freeze(const void* part)
{
    parts.remove(part);
}

void ProgressSum::clear()
{
    parts.clear();
    sum = 0;
}

double ProgressSum::total() const
{
    return std::ldexp(double(sum), -FractionBits);
}
