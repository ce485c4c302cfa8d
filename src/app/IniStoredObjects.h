#pragma once

#include <QByteArray>

// The INI reader of the settings framework decodes a value, or a piece of a
// comma-separated list, that starts with "@" (say "@Variant(...)") as a
// stored object, and allocates whatever size its bytes claim, gigabytes
// included. None of the files this system reads holds such a value, so the
// raw bytes are looked at before the reader sees them.
class IniStoredObjects
{
public:
    // The 1-based number of the first line whose value, or a piece of it,
    // starts with "@" (after spaces and quotes); 0 when there is none.
    static int firstLine(const QByteArray& content);
};
