#pragma once

#include "fileops/FastGunzip.h"

// zlib's reader of packed files, whose verdict is the rule for what a
// packed file unpacks to (FastGunzip only goes faster where it agrees):
// one or more gzip members, bytes after the last member ignored, and data
// that is not gzip at all passed through unchanged.
class GzipStreamReader
{
public:
    static constexpr int BufferSize = 64 * 1024;

    // Unpacks what `source` holds, from its start when `fromStart` (a file;
    // a pipe is read from where it stands), passing every piece of output
    // to `sink`. True when the data ended cleanly; a truncated or damaged
    // stream, a failed read or a sink that said no is false, with the
    // system's reason in `reason` for a failed read (0 otherwise). The
    // caller's descriptor stays open.
    static bool unpack(int source, bool fromStart, const FastGunzip::Sink& sink, int& reason);
};
