#pragma once

#include <cstddef>
#include <functional>

// Unpacks what packed files nearly always are, one or more whole gzip
// members and nothing after them, with a decoder about three times faster
// than zlib's (ISA-L's igzip): unpacking is what an installation spends
// most of its time on. Anything else (data that is not gzip, a header
// zlib would refuse, damaged or truncated data, bytes after the last
// member) is left to zlib's reader, whose verdict on such input stays the
// rule: the caller starts over with it. For the input decoded here both
// give the same bytes, as the decoding of deflate data is fixed by its
// format and each member's length and check sum are verified.
class FastGunzip
{
public:
    enum Outcome {
        Unpacked,
        LeftToZlib,
        // The system's reason is in `errorNumber`.
        ReadFailed,
        // The sink said no; its reason is its own.
        WriteFailed,
    };
    // Takes the bytes of each piece of output; false stops the unpacking.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // Reads `source` from its current offset to its end. The sink may have
    // been given output also when the outcome is not Unpacked.
    static Outcome unpack(int source, const Sink& sink, int* errorNumber);
};
