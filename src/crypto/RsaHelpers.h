#pragma once

// LibTomMath is the big-number provider; LTM_DESC makes tomcrypt.h declare
// its descriptor.
#ifndef LTM_DESC
#define LTM_DESC
#endif
#include <tomcrypt.h>

#include "crypto/crypt_exception.h"

// RSA signatures over SHA-1 with PKCS #1 v2.1 PSS padding (MGF1 with SHA-1,
// 8 bytes of salt) and 1024-bit keys, and the key and signature files built
// on them. Every failure throws crypt_exception; nothing returns an error
// code.
//
// Key files are blocks of exactly KEY_FILE_SIZE bytes: the DER export of the
// key (PKCS #1 RSAPublicKey or RSAPrivateKey) followed by zero bytes. A .sig
// file is the raw signature, as long as the modulus (128 bytes).
//
// `Rsa_key` is LibTomCrypt's own struct tag of `rsa_key`. A key filled by
// load_key() or create_key() owns memory and must be released with
// rsa_free().

constexpr unsigned long KEY_FILE_SIZE = 2048;
constexpr unsigned long SHA1_SIZE = 20;
constexpr unsigned long PSS_SALT_LENGTH = 8;
constexpr int KEY_SIZE_BYTES = 128;
constexpr long KEY_EXPONENT = 65537;

// Registry indices of SHA-1 and of the system PRNG; -1 until crypt_init().
extern int hash_idx;
extern int prng_idx;

// Registers the system PRNG and SHA-1 and selects LibTomMath. Does its work
// once per process, however often and from whichever thread it is called; a
// failed attempt is retried by the next call.
void crypt_init();

// SHA-1 of `len` bytes at `in` into the SHA1_SIZE bytes at `out`.
void hash_msg(const unsigned char* in, unsigned long len, unsigned char* out);

// True when `sig` is a valid signature of the digest `hash`. A signature that
// is well formed but does not match gives false; one whose length differs
// from the modulus length throws.
bool verify_hash(Rsa_key* key, const unsigned char* hash, unsigned long hashLen,
                 const unsigned char* sig, unsigned long sigLen);
// verify_hash() over the SHA-1 of `data`.
bool verify_msg(Rsa_key* key, const unsigned char* data, unsigned long dataLen,
                const unsigned char* sig, unsigned long sigLen);

// Signs the digest `hash`; `outLen` is the room at `out` on entry and the
// signature length on return.
void sign_hash(Rsa_key* key, const unsigned char* hash, unsigned long hashLen, unsigned char* out,
               unsigned long* outLen);
// sign_hash() over the SHA-1 of `data`.
void sign_msg(Rsa_key* key, const unsigned char* data, unsigned long len, unsigned char* out,
              unsigned long* outLen);

// Throws "<operation>: <library text>" for any result other than CRYPT_OK.
void check_err(const char* operation, int err);

// A new key pair with a KEY_SIZE_BYTES modulus and exponent KEY_EXPONENT.
void create_key(Rsa_key* key);

// Imports a DER key (PKCS #1 public or private, or X.509 public) from
// memory; bytes after the leading DER object are ignored.
void load_key(Rsa_key* key, const unsigned char* in, unsigned long len);
// Imports a key file. A file that cannot be read is not reported by itself:
// the import of the empty block fails instead.
void load_key(Rsa_key* key, const char* fileName);
// Writes the key as a key file; `type` is PK_PUBLIC or PK_PRIVATE. A
// private key file is readable by its owner only.
void save_key(Rsa_key* key, int type, const char* fileName);

// Reads a whole file. `*buf` is null or a block from malloc(); it is grown
// with realloc() in steps of 2048 bytes and the caller frees it with free().
void read_file(const char* fileName, unsigned char** buf, unsigned long* len);
// Writes `len` bytes to the file, replacing it.
void write_file(const char* fileName, const unsigned char* data, unsigned long len);
