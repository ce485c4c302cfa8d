#pragma once

#include <QHash>

// The sum of the progress values of a changing set of parts (a composed
// task's sub-tasks), kept up to date one part at a time, so that a change
// costs the same however many parts there are.
//
// The values are added in fixed point with 96 bits below the binary point,
// which holds every progress value from 2^-44 up exactly: the sum does not
// depend on the order of the changes and never drifts, a part that goes
// back to 0 takes back exactly what it added, and total() is the exact sum
// rounded once to the nearest double.
class ProgressSum
{
public:
    // Counts `part` with `value` from now on, in place of its earlier value.
    void set(const void* part, double value);
    bool contains(const void* part) const { return parts.contains(part); }
    // Adds another appearance of `part` (a part listed twice counts twice).
    void add(const void* part, double value);
    // Keeps what `part` adds now in the total for good and forgets the part
    // (an ended sub-task that goes): the sum stays exact.
    void freeze(const void* part);
    void clear();
    double total() const;

private:
    // A GCC and Clang extension; __extension__ keeps -Wpedantic quiet about it.
    __extension__ typedef __int128 Fixed;
    struct Part
    {
        Fixed value = 0;
        int count = 0;
    };
    static Fixed toFixed(double value);

    QHash<const void*, Part> parts;
    Fixed sum = 0;
};
