#pragma once

#include <QByteArrayView>
#include <QString>

// A regular file mapped read-only into memory, whole, for a reader that
// needs its bytes in one contiguous piece (the reference of a patch). The
// mapping is backed by the file itself, not by anonymous memory: pages are
// read in as they are touched and can be dropped again at any time, so a
// large file costs address space, not memory. The file is opened as
// RegularFile opens one (never through a link at its name, never a FIFO or
// a device) and its size is taken from the open descriptor. An empty file
// maps to an empty view.
//
// The bytes are those of the file while it is mapped: whoever maps a file
// must own it, as one truncated meanwhile would fault the reader.
class MappedFile
{
public:
    explicit MappedFile(const QString& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Whether the file is mapped; if not, why (the system's reason).
    bool isMapped() const { return mapped; }
    const QString& problem() const { return why; }
    QByteArrayView bytes() const { return {data, size}; }

private:
    const char* data = nullptr;
    qsizetype size = 0;
    bool mapped = false;
    QString why;
};
