/*
 * Passes signatures and keys between RsaHelpers and the openssl command in both directions.
 * initTestCase() first turns the development private key block into PEM files for the private and
 * the public key, and the later tests hand these to openssl. Each signature test also needs a
 * refusal for changed content, so a checker that accepts everything fails. The tests write into
 * one temporary directory under names that differ by test and row.
 */
#include "TestOpensslInterop.h"

#include "TestKeys.h"
#include "ToolRun.h"
#include "crypto/RsaHelpers.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Both sides must agree on these: PSS padding, an 8-byte salt and SHA-1 in the mask function. The
// message digest is chosen apart from them, by -sha1 in the dgst calls.
const QStringList pssOptions = {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:8",
                                "-sigopt", "rsa_mgf1_md:sha1"};

QByteArray testContent(const QString& kind)
{
    if (kind == "empty")
        return QByteArray();
    if (kind == "text")
        return QByteArray("[3.0.1]\nclient/vedizidav_ura=5f0c,120033\n");
    QByteArray data(100000, Qt::Uninitialized);
    // Repeatable bytes that include zeros and values above 127: index 1 gives 7919 >> 3 = 989,
    // stored as its low byte 221. The largest product, 99999 * 7919, still fits an int.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    return data;
}

} // namespace

void TestOpensslInterop::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(crypt_init());
    openssl = QStandardPaths::findExecutable("openssl");
    QVERIFY2(!openssl.isEmpty(), "the openssl command is needed (scripts/install-deps.sh)");

    // openssl reads the bare DER, not the padded block.
    const QByteArray privateDer =
        TestKeys::stripPadding(TestKeys::read(TestKeys::devPrivateKeyPath()));
    // stripPadding() returns nothing both for an unreadable file and for one that does not start
    // with a SEQUENCE, so this stops either before openssl runs.
    QVERIFY(!privateDer.isEmpty());
    QVERIFY(TestKeys::write(path("dev_private.der"), privateDer));
    privatePem = path("dev_private.pem");
    publicPem = path("dev_public.pem");
    ToolRun run = ToolRun::run(
        openssl, {"pkey", "-inform", "DER", "-in", path("dev_private.der"), "-out", privatePem});
    QVERIFY2(run.exitCode == 0, run.describe());
    // The public PEM is derived from the private one, not from the public key file, so that file
    // can be checked on its own in devKeyBlocksMatchOpenssl().
    run = ToolRun::run(openssl, {"pkey", "-in", privatePem, "-pubout", "-out", publicPem});
    QVERIFY2(run.exitCode == 0, run.describe());
}

void TestOpensslInterop::devKeyBlocksMatchOpenssl()
{
    const ToolRun run =
        ToolRun::run(openssl, {"rsa", "-in", privatePem, "-RSAPublicKey_out", "-outform", "DER"});
    QVERIFY2(run.exitCode == 0, run.describe());
    // A 1024-bit modulus and the exponent 65537 give this size: 3 bytes of SEQUENCE header, 3 +
    // 129 for the modulus with its leading zero byte, and 2 + 3 for the exponent.
    QCOMPARE(run.out.size(), 140);
    QByteArray expected = run.out;
    // Key files hold the DER followed by zeros up to 2048 bytes, so the bare DER from openssl is
    // filled up before the comparison.
    expected.resize(2048, '\0');
    QCOMPARE(TestKeys::read(TestKeys::devPublicKeyPath()), expected);

    const ToolRun check = ToolRun::run(openssl, {"rsa", "-in", privatePem, "-check", "-noout"});
    QVERIFY2(check.exitCode == 0 && check.out.contains("RSA key ok"), check.describe());
}

void TestOpensslInterop::opensslSignatureVerifies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text") << "text";
    QTest::newRow("empty") << "empty";
    // testContent() has no case for this kind; any name but "empty" and "text" gets the generated
    // 100000 bytes.
    QTest::newRow("100000 bytes") << "binary";
}

void TestOpensslInterop::opensslSignatureVerifies()
{
    QFETCH(QString, kind);
    const QByteArray data = testContent(kind);
    const QString file = path("by-openssl-" + kind);
    QVERIFY(TestKeys::write(file, data));
    const ToolRun run =
        ToolRun::run(openssl, QStringList{"dgst", "-sha1", "-sign", privatePem} + pssOptions +
                                  QStringList{"-out", file + ".sig", file});
    QVERIFY2(run.exitCode == 0, run.describe());
    const QByteArray signature = TestKeys::read(file + ".sig");
    // A signature is as long as the modulus: 1024 bits are 128 bytes.
    QCOMPARE(signature.size(), 128);

    bool valid = false;
    // Each flag starts at the value that fails the test, so only a real result from the verifier
    // can pass.
    bool validForOther = true;
    QVERIFY_THROWS_NO_EXCEPTION(
        valid = TestKeys::verifyWithKeyFile(TestKeys::devPublicKeyPath(), data, signature);
        validForOther =
            TestKeys::verifyWithKeyFile(TestKeys::devPublicKeyPath(), data + "!", signature));
    QVERIFY(valid);
    QVERIFY(!validForOther);
}

void TestOpensslInterop::ourSignatureVerifiesWithOpenssl_data()
{
    // The same three kinds of content are used in both directions.
    opensslSignatureVerifies_data();
}

void TestOpensslInterop::ourSignatureVerifiesWithOpenssl()
{
    QFETCH(QString, kind);
    const QByteArray data = testContent(kind);
    const QString file = path("by-us-" + kind);
    QVERIFY(TestKeys::write(file, data));
    QByteArray signature;
    QVERIFY_THROWS_NO_EXCEPTION(signature = TestKeys::signWithDevKey(data));
    QVERIFY(TestKeys::write(file + ".sig", signature));

    // The signature is the one made for `file`, whatever target is passed, which is what lets the
    // calls below try it on other content. Success needs both the exit code and the printed
    // verdict.
    auto opensslVerifies = [&](const QString& target, const QStringList& options) {
        const ToolRun run =
            ToolRun::run(openssl, QStringList{"dgst", "-sha1", "-verify", publicPem} + options +
                                      QStringList{"-signature", file + ".sig", target});
        return run.exitCode == 0 && run.out.contains("Verified OK");
    };
    QVERIFY(opensslVerifies(file, pssOptions));

    // openssl must really be checking: another file, or the signature
    // checked as if made with a 20-byte salt, must not pass.
    const QString other = path("other-" + kind);
    QVERIFY(TestKeys::write(other, data + "x"));
    QVERIFY(!opensslVerifies(other, pssOptions));
    QStringList salt20 = pssOptions;
    // Only the copy is edited, so pssOptions keeps its 8-byte salt for the other rows.
    salt20.replaceInStrings("rsa_pss_saltlen:8", "rsa_pss_saltlen:20");
    QVERIFY(!opensslVerifies(file, salt20));
}

void TestOpensslInterop::opensslKeyFormsLoad_data()
{
    QTest::addColumn<QStringList>("arguments"); // %in: the private PEM
    QTest::addColumn<int>("type");
    // clang-format off
    QTest::newRow("RSAPublicKey DER") << QStringList{"rsa", "-in", "%in", "-RSAPublicKey_out", "-outform", "DER"} << int(PK_PUBLIC);
    QTest::newRow("SubjectPublicKeyInfo DER") << QStringList{"pkey", "-in", "%in", "-pubout", "-outform", "DER"} << int(PK_PUBLIC);
    QTest::newRow("RSAPrivateKey DER") << QStringList{"rsa", "-in", "%in", "-traditional", "-outform", "DER"} << int(PK_PRIVATE);
    // clang-format on
}

void TestOpensslInterop::opensslKeyFormsLoad()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, type);
    // The PEM path is known only after initTestCase() has run, so the rows carry a placeholder
    // that is filled in here.
    arguments.replaceInStrings("%in", privatePem);
    const ToolRun run = ToolRun::run(openssl, arguments);
    QVERIFY2(run.exitCode == 0, run.describe());
    const QByteArray der = run.out;

    // Exactly the bytes openssl wrote, with no padding.
    Rsa_key key;
    QVERIFY_THROWS_NO_EXCEPTION(load_key(&key, TestKeys::bytes(der), TestKeys::length(der)));
    // The type is copied out because the key is freed before the checks. A failing QCOMPARE or
    // QVERIFY returns at once and would leave the key allocated.
    const int loadedType = key.type;
    const QByteArray data("checked across implementations");
    bool works = false;
    try {
        // Each form is tested against the other half of the development pair: a public key
        // verifies a signature made with the private key file, and a private key makes one that
        // the public key file verifies.
        if (type == PK_PUBLIC) {
            const QByteArray signature = TestKeys::signWithDevKey(data);
            works = verify_msg(&key, TestKeys::bytes(data), TestKeys::length(data),
                               TestKeys::bytes(signature), TestKeys::length(signature));
        } else {
            unsigned char signature[256];
            // Goes in as the room in the buffer and comes back as the length of the signature.
            unsigned long signatureLength = sizeof signature;
            sign_msg(&key, TestKeys::bytes(data), TestKeys::length(data), signature,
                     &signatureLength);
            works = TestKeys::verifyWithKeyFile(
                TestKeys::devPublicKeyPath(), data,
                QByteArray(reinterpret_cast<const char*>(signature), int(signatureLength)));
        }
    } catch (const crypt_exception& e) {
        // The exception is logged, not passed on, so that rsa_free() is reached; `works` is still
        // false and fails the test.
        qWarning("%s", e.what());
    }
    rsa_free(&key);
    QCOMPARE(loadedType, type);
    QVERIFY(works);
}

// Key files written by save_key() are standard DER that openssl accepts as
// one key pair.
void TestOpensslInterop::ourKeyFilesReadByOpenssl()
{
    Rsa_key key;
    QVERIFY_THROWS_NO_EXCEPTION(create_key(&key));
    bool saved = false;
    try {
        save_key(&key, PK_PRIVATE, QFile::encodeName(path("new_private.key")).constData());
        save_key(&key, PK_PUBLIC, QFile::encodeName(path("new_public.key")).constData());
        saved = true;
    } catch (const crypt_exception& e) {
        qWarning("%s", e.what());
    }
    // Freed before the first check that can return. From here on the test works on the saved files
    // alone.
    rsa_free(&key);
    QVERIFY(saved);
    QVERIFY(TestKeys::write(path("new_private.der"),
                            TestKeys::stripPadding(TestKeys::read(path("new_private.key")))));

    const ToolRun check = ToolRun::run(
        openssl, {"rsa", "-inform", "DER", "-in", path("new_private.der"), "-check", "-noout"});
    QVERIFY2(check.exitCode == 0 && check.out.contains("RSA key ok"), check.describe());

    // openssl derives the public half from the private file. If it equals the saved public file
    // byte for byte, the two files belong to one key.
    const ToolRun derived =
        ToolRun::run(openssl, {"rsa", "-inform", "DER", "-in", path("new_private.der"),
                               "-RSAPublicKey_out", "-outform", "DER"});
    QVERIFY2(derived.exitCode == 0, derived.describe());
    QCOMPARE(TestKeys::stripPadding(TestKeys::read(path("new_public.key"))), derived.out);
}
