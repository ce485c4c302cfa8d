/*
 * Tests the RsaHelpers functions for hashing, signing, verifying and key and file handling.
 * initTestCase() sets up the crypto library and creates one private key, which the later tests
 * share and cleanupTestCase() frees. Small wrappers turn the pointer and length interface into
 * QByteArray calls. Exceptions matter here as much as results: a signature that does not match
 * must give false, while one of the wrong length must throw. Tests that load a second key collect
 * their results first, free it, and only then check.
 */
#include "TestRsaHelpers.h"

#include "TestKeys.h"
#include "crypto/RsaHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <cstdlib>

namespace {

// The i / 256 term shifts the pattern by one in each run of 256 bytes: index 0 gives 0 and index
// 256 gives 1. Lost, repeated or swapped runs of that size therefore show up in a comparison.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 256) & 0xff);
    return data;
}

// Signs with room to spare: the buffer holds 512 bytes, and the length comes back from sign_msg()
// as the bytes used, 128 for the shared key. A crypt_exception passes through to the caller.
QByteArray sign(Rsa_key* key, const QByteArray& data)
{
    unsigned char signature[512];
    unsigned long signatureLength = sizeof signature;
    sign_msg(key, TestKeys::bytes(data), TestKeys::length(data), signature, &signatureLength);
    return QByteArray(reinterpret_cast<const char*>(signature), int(signatureLength));
}

// Gives false for a signature that does not match, but lets the crypt_exception for a malformed
// one through, so callers that damage signatures must be ready for both.
bool verify(Rsa_key* key, const QByteArray& data, const QByteArray& signature)
{
    return verify_msg(key, TestKeys::bytes(data), TestKeys::length(data),
                      TestKeys::bytes(signature), TestKeys::length(signature));
}

// Masks out the owner's own bits, so a file is private when nothing is left after the AND.
const QFile::Permissions notOwner = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

} // namespace

void TestRsaHelpers::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(crypt_init());
    // The indexes are where the library registered the hash and the generator. They are kept so
    // that the values after the second crypt_init() can be compared with them.
    const int firstHash = hash_idx;
    const int firstPrng = prng_idx;
    // The engine initialises once per run; a second call must change nothing.
    QVERIFY_THROWS_NO_EXCEPTION(crypt_init());
    QCOMPARE(hash_idx, firstHash);
    QCOMPARE(prng_idx, firstPrng);
    // Looking the algorithms up by name shows that the indexes point at the intended entries, not
    // just that they are stable.
    QCOMPARE(hash_idx, find_hash("sha1"));
    QCOMPARE(prng_idx, find_prng("sprng"));

    auto* made = new Rsa_key;
    QVERIFY_THROWS_NO_EXCEPTION(create_key(made));
    // The member is set only after create_key() has returned, so it never points at a key that was
    // not fully made.
    key = made;
}

void TestRsaHelpers::cleanupTestCase()
{
    // rsa_free() releases the numbers inside the key, and delete releases the struct that
    // initTestCase() allocated; both are needed, in this order.
    if (key)
        rsa_free(key);
    delete key;
    key = nullptr;
}

void TestRsaHelpers::hashKnownDigests_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("digest");
    // clang-format off
    QTest::newRow("empty") << QByteArray() << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("a million a") << QByteArray(1000000, 'a') << QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // clang-format on
}

void TestRsaHelpers::hashKnownDigests()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, digest);
    // SHA-1 gives 20 bytes, which toHex() below turns into the 40 digits of the expected value.
    unsigned char out[SHA1_SIZE];
    // An empty QByteArray may hand out a null pointer.
    QVERIFY_THROWS_NO_EXCEPTION(
        hash_msg(data.isEmpty() ? nullptr : TestKeys::bytes(data), TestKeys::length(data), out));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), SHA1_SIZE).toHex(), digest);
}

void TestRsaHelpers::signVerifyRoundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("text") << QByteArray("[version]\nnumber=3.0.1\n");
    QTest::newRow("5000 bytes") << pattern(5000);
}

void TestRsaHelpers::signVerifyRoundTrip()
{
    QFETCH(QByteArray, data);
    QByteArray signature;
    QByteArray again;
    bool valid = false;
    // The same data is signed twice with the same key, to compare the two signatures below.
    QVERIFY_THROWS_NO_EXCEPTION(signature = sign(key, data); again = sign(key, data);
                                valid = verify(key, data, signature));
    QCOMPARE(signature.size(), 128);
    QVERIFY(valid);
    // The salt comes from the PRNG, so no two signatures are alike.
    QVERIFY(again != signature);

    QByteArray changed = data;
    // Empty data has no byte to flip, so it is changed by adding one. Other data keeps its length
    // and has the lowest bit of its middle byte flipped: for 5000 bytes, byte 2500.
    if (changed.isEmpty())
        changed = QByteArray(1, '\0');
    else
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    // The signature itself is well formed here, so verify_msg() must report the mismatch through
    // its result and not as an error.
    try {
        QVERIFY(!verify(key, changed, signature));
    } catch (const crypt_exception& e) {
        QFAIL(qPrintable(QString("a mismatch must not throw: ") + e.what()));
    }
}

void TestRsaHelpers::signatureOfWrongLengthThrows_data()
{
    QTest::addColumn<int>("length");
    // The rows lie one byte either side of the correct 128, with the empty signature as the
    // extreme.
    QTest::newRow("127 bytes") << 127;
    QTest::newRow("129 bytes") << 129;
    QTest::newRow("empty") << 0;
}

void TestRsaHelpers::signatureOfWrongLengthThrows()
{
    QFETCH(int, length);
    const QByteArray data("payload");
    QByteArray signature;
    QVERIFY_THROWS_NO_EXCEPTION(signature = sign(key, data));
    // Starts from a valid signature so that only the length is wrong: 127 drops the last byte, and
    // 129 keeps all 128 and adds a zero.
    signature.resize(length, '\0');
    // The message is the name of the failing library call followed by the library's own text for
    // the error code.
    const QString expected = QString("rsa_verify_hash: ") + error_to_string(CRYPT_INVALID_PACKET);
    try {
        verify_msg(key, TestKeys::bytes(data), TestKeys::length(data),
                   signature.isEmpty() ? nullptr : TestKeys::bytes(signature),
                   TestKeys::length(signature));
        // QFAIL records the failure and returns, so a call that does not throw cannot pass
        // unnoticed.
        QFAIL("no exception");
    } catch (const crypt_exception& e) {
        QCOMPARE(QString(e.what()), expected);
    }
}

void TestRsaHelpers::damagedSignatureNeverVerifies()
{
    const QByteArray data("payload");
    QByteArray signature;
    QVERIFY_THROWS_NO_EXCEPTION(signature = sign(key, data));
    // Both ends of the 128 bytes, their neighbours and the middle.
    for (int position : {0, 1, 64, 126, 127}) {
        QByteArray damaged = signature;
        // XOR with a non-zero value changes the byte whatever it held, so the damaged signature
        // always differs from the good one.
        damaged[position] = char(damaged[position] ^ 0x10);
        // Stays false when verify() throws, so an exception and a false result both count as a
        // refusal.
        bool valid = false;
        try {
            valid = verify(key, data, damaged);
        } catch (const crypt_exception& e) {
            // The library reports most damage as a malformed packet.
            QVERIFY2(QString(e.what()).startsWith("rsa_verify_hash: "), e.what());
        }
        QVERIFY2(!valid, qPrintable(QString("byte %1").arg(position)));
    }
}

void TestRsaHelpers::createdKeyHasSchemeShape()
{
    QCOMPARE(key->type, int(PK_PRIVATE));
    QCOMPARE(ltc_mp.count_bits(key->N), 1024);
    // The size is in bytes: 1024 / 8 = 128.
    QCOMPARE(rsa_get_size(key), 128);
    QCOMPARE(ltc_mp.get_int(key->e), 65537ul);
}

void TestRsaHelpers::saveLoadKeyRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("private") << int(PK_PRIVATE);
    QTest::newRow("public") << int(PK_PUBLIC);
}

void TestRsaHelpers::saveLoadKeyRoundTrip()
{
    QFETCH(int, type);
    const QString path = dir.filePath(QString("key%1").arg(type));
    // An older, longer and world-readable file is replaced entirely.
    QVERIFY(TestKeys::write(path, QByteArray(4000, 'o')));
    // Read access for others is added on purpose. The permission check below then shows that
    // save_key() takes it away from an existing file, not only that new files start out private.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther));

    QVERIFY_THROWS_NO_EXCEPTION(save_key(key, type, QFile::encodeName(path).constData()));

    const QByteArray block = TestKeys::read(path);
    QCOMPARE(block.size(), 2048);
    const int derLength = TestKeys::derLength(block);
    // Rules out the -1 for a block that is not DER, and makes sure there is padding left to check.
    // A public key of 140 bytes leaves 2048 - 140 = 1908 zeros.
    QVERIFY(derLength > 100 && derLength < 2048);
    QCOMPARE(block.mid(derLength), QByteArray(2048 - derLength, '\0'));
    // Only the private key has to be hidden from other users, so the public file's permissions are
    // left unchecked.
    if (type == PK_PRIVATE)
        QCOMPARE(QFile::permissions(path) & notOwner, QFile::Permissions());

    Rsa_key loaded;
    QVERIFY_THROWS_NO_EXCEPTION(load_key(&loaded, QFile::encodeName(path).constData()));
    // Everything needed from the loaded key is worked out before rsa_free(), and the checks wait
    // until after it because each of them may return.
    const int loadedType = loaded.type;
    const bool sameN = ltc_mp.compare(loaded.N, key->N) == LTC_MP_EQ;
    const bool sameE = ltc_mp.compare(loaded.e, key->e) == LTC_MP_EQ;
    // A public key has no private exponent to compare, so that row counts as equal.
    const bool sameD = type != PK_PRIVATE || ltc_mp.compare(loaded.d, key->d) == LTC_MP_EQ;
    const QByteArray data("signed before saving");
    bool loadedVerifies = false;
    bool loadedSigns = false;
    try {
        // The keys are crossed: the original signs and the loaded key verifies, then the other way
        // round for a private key. A loaded key that agreed only with itself would fail.
        loadedVerifies = verify(&loaded, data, sign(key, data));
        loadedSigns = type != PK_PRIVATE || verify(key, data, sign(&loaded, data));
    } catch (const crypt_exception& e) {
        // Logging instead of failing here lets the function go on to rsa_free(); the flags not yet
        // set stay false and fail the test below.
        qWarning("%s", e.what());
    }
    rsa_free(&loaded);

    QCOMPARE(loadedType, type);
    QVERIFY(sameN);
    QVERIFY(sameE);
    QVERIFY(sameD);
    QVERIFY(loadedVerifies);
    QVERIFY(loadedSigns);
}

void TestRsaHelpers::loadKeyRejectsBrokenFiles_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    const QByteArray publicBlock = TestKeys::read(TestKeys::devPublicKeyPath());
    const QByteArray privateBlock = TestKeys::read(TestKeys::devPrivateKeyPath());
    // The truncated and altered rows are cut from these blocks. If a block were empty, those rows
    // would only repeat the empty file case.
    QVERIFY(!publicBlock.isEmpty() && !privateBlock.isEmpty());
    // clang-format off
    QTest::newRow("missing file") << false << QByteArray();
    QTest::newRow("empty file") << true << QByteArray();
    QTest::newRow("garbage") << true << QByteArray(2048, 'Z');
    // Half of the 140 DER bytes, so the object ends inside the modulus.
    QTest::newRow("truncated public key") << true << publicBlock.left(70);
    QTest::newRow("truncated private key") << true << privateBlock.left(300);
    // Byte 1 of the block is 0x81, meaning one length byte follows. 0x8a claims ten instead, so
    // the key's own bytes are taken for a length. The edit is made on a copy, and publicBlock
    // stays as it was.
    QTest::newRow("public key with one length byte off") << true << QByteArray(publicBlock).replace(1, 1, "\x8a");
    // clang-format on
}

void TestRsaHelpers::loadKeyRejectsBrokenFiles()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    const QString path = dir.filePath(QTest::currentDataTag());
    // In the missing file row nothing is written, and the tag used as the name is not shared with
    // another row.
    if (exists)
        QVERIFY(TestKeys::write(path, content));
    Rsa_key loaded;
    try {
        load_key(&loaded, QFile::encodeName(path).constData());
        // Reached only if a broken file was accepted; the key is freed before QFAIL returns.
        rsa_free(&loaded);
        QFAIL("no exception");
    } catch (const crypt_exception& e) {
        // All rows expect the import error, the missing file included: load_key() must not report
        // that one with a message of its own.
        QVERIFY2(QString(e.what()).startsWith("rsa_import: "), e.what());
    }
}

void TestRsaHelpers::readFileReadsWholeFile_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("2048") << 2048;
    QTest::newRow("4096") << 4096;
    QTest::newRow("5000") << 5000;
}

void TestRsaHelpers::readFileReadsWholeFile()
{
    QFETCH(int, size);
    const QString path = dir.filePath(QString("read%1").arg(size));
    const QByteArray content = pattern(size);
    QVERIFY(TestKeys::write(path, content));

    unsigned char* buffer = nullptr;
    // Starts at a value that matches none of the sizes, so the empty file row shows that
    // read_file() really sets the length to 0.
    unsigned long length = 12345;
    QVERIFY_THROWS_NO_EXCEPTION(read_file(QFile::encodeName(path).constData(), &buffer, &length));
    // The bytes are copied so that the buffer, which the caller must release with std::free(), is
    // gone before the checks can return.
    const QByteArray got(reinterpret_cast<const char*>(buffer), int(length));
    std::free(buffer);
    QCOMPARE(length, static_cast<unsigned long>(size));
    QCOMPARE(got, content);
}

void TestRsaHelpers::writeFileReplaces()
{
    const QString path = dir.filePath("written");
    // The old content is longer than the new 11 bytes, so a file that was overwritten without
    // being cut would still end in old bytes.
    QVERIFY(TestKeys::write(path, pattern(3000)));
    const QByteArray shorter("new content");
    QVERIFY_THROWS_NO_EXCEPTION(write_file(QFile::encodeName(path).constData(),
                                           TestKeys::bytes(shorter), TestKeys::length(shorter)));
    QCOMPARE(TestKeys::read(path), shorter);
}

void TestRsaHelpers::fileErrorsNameTheFile_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // The parent directories do not exist, so opening fails for reading and writing alike.
    const QString missing = dir.filePath("no/such/dir/file");
    // clang-format off
    QTest::newRow("read_file, missing") << "read_file" << missing << "Cannot open file for reading: " + missing;
    // Here the expected message is about reading, not opening: the directory gets past the open
    // and the failure must be noticed at the first read.
    QTest::newRow("read_file, directory") << "read_file" << dir.path() << "Cannot read file: " + dir.path();
    QTest::newRow("write_file") << "write_file" << missing << "Cannot open file for writing: " + missing;
    QTest::newRow("save_key, private") << "save_key private" << missing << "Cannot open file for writing: " + missing;
    QTest::newRow("save_key, public") << "save_key public" << missing << "Cannot open file for writing: " + missing;
    // clang-format on
}

void TestRsaHelpers::fileErrorsNameTheFile()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(QString, message);
    const QByteArray name = QFile::encodeName(path);
    // Declared outside the try so that both ways out can free it. The operations that write leave
    // it null, which std::free() accepts.
    unsigned char* buffer = nullptr;
    try {
        if (operation == "read_file") {
            unsigned long length = 0;
            read_file(name.constData(), &buffer, &length);
        } else if (operation == "write_file") {
            // The temporary QByteArray made from "x" lives until the end of the full expression,
            // so the pointer is valid for the whole call.
            write_file(name.constData(), TestKeys::bytes("x"), 1);
        } else {
            // The last word of the operation selects which half of the shared key is saved; both
            // must fail with the same message.
            save_key(key, operation.endsWith("private") ? PK_PRIVATE : PK_PUBLIC, name.constData());
        }
        std::free(buffer);
        QFAIL("no exception");
    } catch (const crypt_exception& e) {
        std::free(buffer);
        QCOMPARE(QString(e.what()), message);
    }
}
