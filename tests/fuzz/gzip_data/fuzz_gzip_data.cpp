// A packed file as the installation unpacks it. The fast decoder takes only
// plain gzip files and must then give exactly what zlib's reader gives;
// everything else it leaves to zlib.

#include "FuzzSupport.h"
#include "ZlibReader.h"

#include "fileops/FastGunzip.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes as a file: what both decoders read.
int fileHolding(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("packed", MFD_CLOEXEC);
    FUZZ_REQUIRE(fd >= 0, "memfd_create failed");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        FUZZ_REQUIRE(n > 0, "cannot write the input file");
        done += size_t(n);
    }
    FUZZ_REQUIRE(::lseek(fd, 0, SEEK_SET) == 0, "cannot rewind the input file");
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = fileHolding(data, size);
    QByteArray fast;
    int reason = 0;
    const FastGunzip::Outcome outcome = FastGunzip::unpack(
        fd,
        [&fast](const char* bytes, size_t n) {
            fast.append(bytes, qsizetype(n));
            // A bound on what one input may unpack to.
            return fast.size() < (64 << 20);
        },
        &reason);
    FUZZ_REQUIRE(outcome != FastGunzip::ReadFailed, "reading the input failed: %d", reason);
    if (outcome == FastGunzip::Unpacked) {
        QByteArray reference;
        FUZZ_REQUIRE(zlibUnpack(fd, reference), "unpacked %lld bytes that zlib refuses",
                     static_cast<long long>(fast.size()));
        FUZZ_REQUIRE(fast == reference, "unpacked %lld bytes where zlib gives %lld, or others",
                     static_cast<long long>(fast.size()), static_cast<long long>(reference.size()));
    }
    ::close(fd);
    return 0;
}
