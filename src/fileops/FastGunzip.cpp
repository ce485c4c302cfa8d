#include "fileops/FastGunzip.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <unistd.h>

namespace {

constexpr std::size_t InputSize = 128 * 1024;
constexpr std::size_t OutputSize = 128 * 1024;

// The fixed part of a member's header: magic, method, flags.
constexpr std::size_t HeaderStart = 4;

// Input read in pieces, with what the decoder has not consumed kept at the
// front of the buffer.
class InputBuffer
{
public:
    explicit InputBuffer(int source)
        : source(source)
        , bytes(InputSize)
    {}

    // Reads until at least `wanted` bytes are at hand or the end is reached;
    // false on a read error, with errno set.
    bool fill(std::size_t wanted)
    {
        if (at != 0) {
            std::memmove(bytes.data(), bytes.data() + at, available);
            at = 0;
        }
        while (!ended && available < wanted && available < InputSize) {
            const ssize_t got = ::read(source, bytes.data() + available, InputSize - available);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                ended = true;
            available += std::size_t(got);
        }
        return true;
    }

    const unsigned char* data() const { return bytes.data() + at; }
    unsigned char* data() { return bytes.data() + at; }
    std::size_t size() const { return available; }
    bool atEnd() const { return ended; }
    void consumed(std::size_t n)
    {
        at += n;
        available -= n;
    }

private:
    int source;
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
    std::size_t available = 0;
    bool ended = false;
};

// A member zlib reads as one: the gzip magic, deflate, no reserved flags
// (ISA-L would ignore those; zlib refuses the stream).
bool startsMember(const InputBuffer& input)
{
    const unsigned char* p = input.data();
    return input.size() >= HeaderStart && p[0] == 0x1f && p[1] == 0x8b && p[2] == 8 &&
           (p[3] & 0xe0) == 0;
}

void startMember(inflate_state& state)
{
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_GZIP;
}

} // namespace

FastGunzip::Outcome FastGunzip::unpack(int source, const Sink& sink, int* errorNumber)
{
    InputBuffer input(source);
    const auto readFailed = [errorNumber] {
        *errorNumber = errno;
        return ReadFailed;
    };
    if (!input.fill(HeaderStart))
        return readFailed();
    if (!startsMember(input))
        return LeftToZlib;

    // Large (its tables and history), so not on the stack.
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    std::vector<unsigned char> output(OutputSize);

    for (;;) {
        if (input.size() == 0 && !input.fill(1))
            return readFailed();
        const std::size_t offered = input.size();
        state->next_in = input.data();
        state->avail_in = unsigned(offered);
        state->next_out = output.data();
        state->avail_out = unsigned(OutputSize);
        const int status = isal_inflate(state.get());
        const std::size_t used = offered - state->avail_in;
        input.consumed(used);
        const std::size_t produced = OutputSize - state->avail_out;
        if (produced > 0 && !sink(reinterpret_cast<const char*>(output.data()), produced))
            return WriteFailed;
        if (status != ISAL_DECOMP_OK)
            return LeftToZlib;

        if (state->block_state == ISAL_BLOCK_FINISH) {
            // The member and its check sum are complete: the data ends here,
            // or another member follows.
            if (!input.fill(HeaderStart))
                return readFailed();
            if (input.size() == 0)
                return Unpacked;
            if (!startsMember(input))
                return LeftToZlib;
            startMember(*state);
            continue;
        }
        if (used == 0 && produced == 0) {
            // The decoder wants more than there is: the data is cut short,
            // or (never seen) more than the buffer holds.
            if (input.atEnd() || input.size() == InputSize)
                return LeftToZlib;
            if (!input.fill(input.size() + 1))
                return readFailed();
        }
    }
}
