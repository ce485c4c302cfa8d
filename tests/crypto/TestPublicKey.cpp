/*
 * Checks the PUBLIC_KEY array compiled into the program and the CMake script that generates it.
 * The array is compared with the configured key file and loaded to confirm its size and exponent.
 * The script is then run on good and bad key files, and its generated source is parsed back into
 * bytes. Throughout, a key shorter than 2048 bytes is expected to be filled up with zeros.
 */
#include "TestPublicKey.h"

#include "TestKeys.h"
#include "ToolRun.h"
#include "crypto/PublicKey.h"
#include "crypto/RsaHelpers.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

void TestPublicKey::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(crypt_init());
}

void TestPublicKey::builtInKeyIsTheTrustedKeyFile()
{
    QByteArray expected = TestKeys::read(QStringLiteral(UPDATER_TRUSTED_KEY_FILE));
    // Without this an unreadable file would become a block of 2048 zeros and be compared as if it
    // were a key.
    QVERIFY(!expected.isEmpty());
    expected.resize(2048, '\0');
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(PUBLIC_KEY), sizeof PUBLIC_KEY), expected);
}

void TestPublicKey::builtInKeyIsA1024BitPublicKey()
{
    Rsa_key key;
    QVERIFY_THROWS_NO_EXCEPTION(load_key(&key, PUBLIC_KEY, sizeof PUBLIC_KEY));
    // All values are copied out before rsa_free(), since the big numbers go with the key and a
    // failing QCOMPARE would return without freeing it.
    const int type = key.type;
    const int bits = ltc_mp.count_bits(key.N);
    const unsigned long exponent = ltc_mp.get_int(key.e);
    rsa_free(&key);
    QCOMPARE(type, int(PK_PUBLIC));
    QCOMPARE(bits, 1024);
    QCOMPARE(exponent, 65537ul);
}

void TestPublicKey::devKeyPairBelongsTogether()
{
    const QByteArray data("signed with the development key");
    bool valid = false;
    QVERIFY_THROWS_NO_EXCEPTION(valid =
                                    TestKeys::verifyWithKeyFile(TestKeys::devPublicKeyPath(), data,
                                                                TestKeys::signWithDevKey(data)));
    QVERIFY(valid);
}

void TestPublicKey::embedStep_data()
{
    QTest::addColumn<QByteArray>("keyFile");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QByteArray publicBlock = TestKeys::read(TestKeys::devPublicKeyPath());
    const QByteArray privateBlock = TestKeys::read(TestKeys::devPrivateKeyPath());
    const QByteArray publicDer = TestKeys::stripPadding(publicBlock);
    // An empty DER would make the rows built from it test the wrong refusal.
    QVERIFY(!publicDer.isEmpty());

    // clang-format off
    QTest::newRow("key block") << publicBlock << QString();
    QTest::newRow("plain DER RSAPublicKey") << publicDer << QString();
    QTest::newRow("private key block") << privateBlock << "is a private key";
    QTest::newRow("plain DER private key") << TestKeys::stripPadding(privateBlock) << "is a private key";
    // One byte over the limit: 2048 + 1 = 2049. The extra byte is a zero, so the length alone must
    // cause the refusal.
    QTest::newRow("longer than a block") << publicBlock + '\0' << "at most 2048";
    QTest::newRow("empty") << QByteArray() << "at most 2048";
    QTest::newRow("not DER") << QByteArray(200, 'k') << "does not hold a DER key";
    // The DER header announces 140 bytes in all for a 1024-bit public key, but only 100 are there.
    QTest::newRow("truncated DER") << publicDer.left(100) << "is truncated";
    // clang-format on
}

// The step that turns UPDATER_PUBLIC_KEY into PUBLIC_KEY, run on its own.
void TestPublicKey::embedStep()
{
    QFETCH(QByteArray, keyFile);
    QFETCH(QString, refusal);
    // Each row gets its own file names, so the check that no source was written cannot be misled
    // by the output of another row.
    const QString keyPath = dir.filePath(QString("%1.key").arg(QTest::currentDataTag()));
    const QString sourcePath = keyPath + ".cpp";
    QVERIFY(TestKeys::write(keyPath, keyFile));

    const ToolRun run = ToolRun::run(QStringLiteral(CMAKE_PROGRAM),
                                     {"-DKEY_FILE=" + keyPath, "-DOUTPUT=" + sourcePath, "-P",
                                      QStringLiteral(EMBED_PUBLIC_KEY_SCRIPT)});
    if (!refusal.isEmpty()) {
        QVERIFY2(run.exitCode > 0, run.describe());
        // CMake wraps long messages; compare without the line breaks.
        const QString text = QString::fromUtf8(run.err).simplified();
        QVERIFY2(text.contains(refusal), run.describe());
        // A refused key must leave no source behind that a later build could compile.
        QVERIFY(!QFile::exists(sourcePath));
        return;
    }
    QVERIFY2(run.exitCode == 0, run.describe());
    const QString source = QString::fromUtf8(TestKeys::read(sourcePath));
    QVERIFY(source.contains("const unsigned char PUBLIC_KEY[2048] = {"));
    QByteArray embedded;
    // The trailing comma and the two digits tie the match to array elements; the size 2048 in the
    // declaration has no 0x and is passed over.
    const QRegularExpression hexByte("0x([0-9a-f]{2}),");
    for (auto it = hexByte.globalMatch(source); it.hasNext();)
        embedded += char(it.next().captured(1).toInt(nullptr, 16));
    // Short input such as the plain DER is accepted too, and must come out filled with zeros to
    // the full block.
    QByteArray expected = keyFile;
    expected.resize(2048, '\0');
    QCOMPARE(embedded, expected);
}
