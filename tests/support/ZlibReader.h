#pragma once

#include <QByteArray>

#include <unistd.h>
#include <zlib.h>

// What zlib's reader makes of a packed file, the reference for the
// installation's unpacking: true with every unpacked byte in `out`, false
// when it reports the data damaged or cut short. Reads the file `fd` from
// its start and leaves its offset there.
inline bool zlibUnpack(int fd, QByteArray& out)
{
    const int own = ::dup(fd);
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0)
        return false;
    gzFile in = gzdopen(own, "rb");
    if (!in) {
        ::close(own);
        return false;
    }
    char buffer[16384];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0)
        out.append(buffer, got);
    int status = Z_OK;
    gzerror(in, &status);
    const bool ok = got == 0 && status == Z_OK;
    // The copy shares the offset.
    const bool closed = gzclose(in) == Z_OK;
    return ::lseek(fd, 0, SEEK_SET) == 0 && closed && ok;
}
