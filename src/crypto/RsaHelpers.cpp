/*
 * Wraps LibTomCrypt's RSA, SHA-1 and file handling so that failures surface as crypt_exception.
 * crypt_init() has to run before keys are made, loaded or used, because it sets the big-number
 * provider and the two registry indices that signing and verifying pass on. The message functions
 * hash first and then call their digest counterparts. Key files are read and written through a
 * zero-filled block of fixed size.
 */
#include "crypto/RsaHelpers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int hash_idx = -1;
int prng_idx = -1;

namespace {

constexpr unsigned long READ_STEP = 2048;

[[noreturn]] void fail(const char* what, const char* fileName)
{
    throw crypt_exception(std::string(what) + fileName);
}

// Private keys must not be readable by anyone else, not even for the moment
// between creating the file and changing its mode.
FILE* openForWriting(const char* fileName, bool ownerOnly)
{
    if (!ownerOnly)
        return std::fopen(fileName, "wb");
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    // An existing file keeps its mode through O_CREAT.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    // Only a successful fdopen() takes over the descriptor; otherwise it still has to be closed
    // here.
    if (!f)
        ::close(fd);
    return f;
}

void writeAll(const char* fileName, FILE* f, const unsigned char* data, unsigned long len)
{
    const bool written = len == 0 || std::fwrite(data, 1, len, f) == len;
    // Closing flushes the buffered bytes, so a full disk may show only now. The file is closed
    // even after a failed write, before the exception leaves.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        fail("Cannot write file: ", fileName);
}

} // namespace

void crypt_init()
{
    // Pool threads verify while the engine may initialise a second run, so
    // the shared descriptors are written only once.
    static std::atomic<bool> done{false};
    static std::mutex mutex;
    if (done.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Looks again under the lock, since another thread may have finished the setup while this one
    // waited.
    if (done.load(std::memory_order_relaxed))
        return;

    if (register_prng(&sprng_desc) == -1)
        throw crypt_exception("Error registering sprng");
    ltc_mp = ltm_desc;
    if (register_hash(&sha1_desc) == -1)
        throw crypt_exception("Error registering sha1");
    hash_idx = find_hash("sha1");
    prng_idx = find_prng("sprng");
    // Set last: a throw above leaves it false, so the next call tries again. The release store
    // pairs with the acquire load, so a thread that skips the lock sees the indices written here.
    done.store(true, std::memory_order_release);
}

void hash_msg(const unsigned char* in, unsigned long len, unsigned char* out)
{
    // The scheme fixes SHA-1, so the registry is not needed here. The library
    // rejects a null pointer even for zero bytes, which an empty buffer may be.
    hash_state md;
    check_err("sha1", sha1_init(&md));
    if (len > 0)
        check_err("sha1", sha1_process(&md, in, len));
    check_err("sha1", sha1_done(&md, out));
}

void check_err(const char* operation, int err)
{
    if (err == CRYPT_OK)
        return;
    throw crypt_exception(std::string(operation) + ": " + error_to_string(err));
}

bool verify_hash(Rsa_key* key, const unsigned char* hash, unsigned long hashLen,
                 const unsigned char* sig, unsigned long sigLen)
{
    // An empty signature may come as a null pointer; the library would abort
    // on it instead of reporting the wrong length.
    static const unsigned char noSignature = 0;
    // The library answers twice: err tells whether the check could be carried out, valid whether
    // the signature matched. Both are needed, as CRYPT_OK alone does not mean a match.
    int valid = 0;
    const int err = rsa_verify_hash_ex(sig ? sig : &noSignature, sigLen, hash, hashLen,
                                       LTC_PKCS_1_PSS, hash_idx, PSS_SALT_LENGTH, &valid, key);
    check_err("rsa_verify_hash", err);
    return valid == 1;
}

bool verify_msg(Rsa_key* key, const unsigned char* data, unsigned long dataLen,
                const unsigned char* sig, unsigned long sigLen)
{
    unsigned char digest[SHA1_SIZE];
    hash_msg(data, dataLen, digest);
    return verify_hash(key, digest, SHA1_SIZE, sig, sigLen);
}

void sign_hash(Rsa_key* key, const unsigned char* hash, unsigned long hashLen, unsigned char* out,
               unsigned long* outLen)
{
    const int err = rsa_sign_hash_ex(hash, hashLen, out, outLen, LTC_PKCS_1_PSS, nullptr, prng_idx,
                                     hash_idx, PSS_SALT_LENGTH, key);
    check_err("rsa_sign_hash", err);
}

void sign_msg(Rsa_key* key, const unsigned char* data, unsigned long len, unsigned char* out,
              unsigned long* outLen)
{
    unsigned char digest[SHA1_SIZE];
    hash_msg(data, len, digest);
    sign_hash(key, digest, SHA1_SIZE, out, outLen);
}

void create_key(Rsa_key* key)
{
    check_err("rsa_make_key", rsa_make_key(nullptr, prng_idx, KEY_SIZE_BYTES, KEY_EXPONENT, key));
}

void load_key(Rsa_key* key, const unsigned char* in, unsigned long len)
{
    // The import stores big numbers through ltc_mp, so crypt_init() must have selected the
    // provider.
    check_err("rsa_import", rsa_import(in, len, key));
}

void load_key(Rsa_key* key, const char* fileName)
{
    unsigned char block[KEY_FILE_SIZE] = {};
    if (FILE* f = std::fopen(fileName, "rb")) {
        std::fread(block, 1, sizeof block, f);
        std::fclose(f);
    }
    try {
        load_key(key, block, sizeof block);
    } catch (...) {
        // The block may hold a private key, so it is wiped on the failing path as well as on the
        // normal one.
        zeromem(block, sizeof block);
        throw;
    }
    zeromem(block, sizeof block);
}

void save_key(Rsa_key* key, int type, const char* fileName)
{
    unsigned char block[KEY_FILE_SIZE] = {};
    unsigned long derLen = sizeof block;
    try {
        // Exporting before the file is opened means that a failed export leaves an existing key
        // file untouched. derLen is the room on entry and the DER length on return.
        check_err("rsa_export", rsa_export(block, &derLen, type, key));
        FILE* f = openForWriting(fileName, (type & PK_PRIVATE) != 0);
        if (!f)
            fail("Cannot open file for writing: ", fileName);
        // Writes the whole block rather than derLen bytes; the rest is still zero from the
        // initialisation and forms the file's padding.
        writeAll(fileName, f, block, sizeof block);
    } catch (...) {
        zeromem(block, sizeof block);
        throw;
    }
    zeromem(block, sizeof block);
}

void read_file(const char* fileName, unsigned char** buf, unsigned long* len)
{
    *len = 0;
    FILE* f = std::fopen(fileName, "rb");
    if (!f)
        fail("Cannot open file for reading: ", fileName);
    // The end shows only when a read comes up short. A file of exactly 2048 bytes takes a second
    // pass that grows the buffer to 4096 and reads nothing, and an empty file still yields an
    // allocated buffer with length 0.
    while (!std::feof(f)) {
        // The result goes to a separate pointer because a failed realloc() keeps the old block,
        // which stays in *buf for the caller to free. The same holds after a read error.
        auto* grown = static_cast<unsigned char*>(std::realloc(*buf, *len + READ_STEP));
        if (!grown) {
            std::fclose(f);
            fail("Out of memory reading file: ", fileName);
        }
        *buf = grown;
        *len += std::fread(*buf + *len, 1, READ_STEP, f);
        // A directory, for one, opens but cannot be read.
        if (std::ferror(f)) {
            std::fclose(f);
            fail("Cannot read file: ", fileName);
        }
    }
    std::fclose(f);
}

void write_file(const char* fileName, const unsigned char* data, unsigned long len)
{
    FILE* f = std::fopen(fileName, "wb");
    if (!f)
        fail("Cannot open file for writing: ", fileName);
    writeAll(fileName, f, data, len);
}
