#pragma once

#include <QString>
#include <QtGlobal>

// Whether what an update run will write fits on the disks it writes to,
// judged before anything is fetched: the downloads go to the session
// directory and stay there until the run is complete, and every installed
// file is written in full beside the copy it replaces, which is kept until
// the installation is committed. Both are counted in whole blocks, and the
// installation with room for its journal. When the session directory and
// the installation share a file system, they must fit there together.
class DiskSpace
{
public:
    static constexpr quint64 BlockSize = 4096;
    static constexpr quint64 JournalRoom = quint64(1) << 20;

    // The room a file of `size` bytes takes; the largest number for sizes
    // that no disk holds, so that no sum of them wraps round to a small one.
    static quint64 onDisk(quint64 size);
    // a + b, held at the largest number.
    static quint64 added(quint64 a, quint64 b);
    // Empty when everything fits (or the free space cannot be learnt);
    // otherwise what does not fit, where, and how much is free there.
    static QString shortage(const QString& sessionDir, quint64 downloadBytes,
                            const QString& installRoot, quint64 installBytes);
};
