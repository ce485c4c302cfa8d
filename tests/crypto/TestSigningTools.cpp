#include "TestSigningTools.h"

#include "TestKeys.h"
#include "ToolRun.h"
#include "crypto/CheckSigFunc.h"
#include "crypto/RsaHelpers.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// The build has to define both macros as string literals, because QStringLiteral accepts nothing
// else.
const QString keygen = QStringLiteral(UPDATE_KEYGEN);
const QString signer = QStringLiteral(UPDATE_SIGN);

struct KeyShape
{
    // -1 equals neither PK_PUBLIC nor PK_PRIVATE, so a key that failed to load cannot pass a type
    // comparison. A default of 0 would, as PK_PUBLIC is 0.
    int type = -1;
    int bits = 0;
    unsigned long exponent = 0;
};

// A key file that does not load has no shape (type -1).
KeyShape shapeOf(const QString& keyFile)
{
    Rsa_key key;
    try {
        load_key(&key, QFile::encodeName(keyFile).constData());
    } catch (const crypt_exception& e) {
        // The caller sees only a type mismatch, so the reason for the failed load has to be logged
        // here.
        qWarning("%s: %s", qPrintable(keyFile), e.what());
        return KeyShape();
    }
    // Copies plain numbers out of the key's big integers, which rsa_free releases on the next
    // line.
    const KeyShape shape{key.type, ltc_mp.count_bits(key.N), ltc_mp.get_int(key.e)};
    rsa_free(&key);
    return shape;
}

} // namespace

void TestSigningTools::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(crypt_init());
}

void TestSigningTools::keygenThenSign()
{
    const QString privateKey = dir.filePath("release_private.key");
    const QString publicKey = dir.filePath("release_public.key");
    ToolRun run = ToolRun::run(keygen, {privateKey, publicKey});
    QVERIFY2(run.exitCode == 0, run.describe());
    QCOMPARE(QFileInfo(privateKey).size(), 2048);
    QCOMPARE(QFileInfo(publicKey).size(), 2048);
    // Covers the read and write bits of everybody but the owner. The masked permissions must be
    // empty, so a private key readable by the group fails the test.
    const QFile::Permissions notOwner =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QCOMPARE(QFile::permissions(privateKey) & notOwner, QFile::Permissions());

    const KeyShape privateShape = shapeOf(privateKey);
    const KeyShape publicShape = shapeOf(publicKey);
    QCOMPARE(privateShape.type, int(PK_PRIVATE));
    QCOMPARE(publicShape.type, int(PK_PUBLIC));
    QCOMPARE(publicShape.bits, 1024);
    QCOMPARE(publicShape.exponent, 65537ul);

    const QString empty = dir.filePath("empty.ini");
    const QString data = dir.filePath("data.bin");
    // The two files cover nothing to hash and 300003 bytes to hash. The different tail makes the
    // last bytes count: a signature over only the leading part would not verify.
    QVERIFY(TestKeys::write(empty, QByteArray()));
    QVERIFY(TestKeys::write(data, QByteArray(300000, '\x7f') + "end"));
    run = ToolRun::run(signer, {"-k", privateKey, empty, data});
    QVERIFY2(run.exitCode == 0, run.describe());

    for (const QString& file : {empty, data}) {
        const QByteArray signature = TestKeys::read(file + ".sig");
        // An RSA signature is as long as the modulus: 1024 bits / 8 = 128 bytes.
        QCOMPARE(signature.size(), 128);
        bool valid = false;
        // Verifying with the public key file also proves that the two files written by the key
        // generator are halves of one pair.
        QVERIFY_THROWS_NO_EXCEPTION(
            valid = TestKeys::verifyWithKeyFile(publicKey, TestKeys::read(file), signature));
        QVERIFY2(valid, qPrintable(file));
    }
}

// The publishing side and the updater agree: a file signed by the tool with
// the key pair the updater trusts passes the updater's own check.
void TestSigningTools::signedFilesPassTheUpdatersCheck()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    const QString file = dir.filePath("product.ini");
    QVERIFY(TestKeys::write(file, "[files]\na=1\n"));
    const ToolRun run = ToolRun::run(signer, {"--key", TestKeys::devPrivateKeyPath(), file});
    QVERIFY2(run.exitCode == 0, run.describe());
    QVERIFY(CheckSigFunc(file, QString()).run());
    QVERIFY(TestKeys::write(file, "[files]\na=2\n"));
    QVERIFY(!CheckSigFunc(file, QString()).run());
}

void TestSigningTools::keygenKeepsExistingKeys()
{
    const QString privateKey = dir.filePath("kept_private.key");
    const QString publicKey = dir.filePath("kept_public.key");
    // Only the private key exists beforehand. The tool must notice it before it writes anything,
    // or a new public key would be left beside an old private key that does not match it.
    QVERIFY(TestKeys::write(privateKey, "precious"));

    ToolRun run = ToolRun::run(keygen, {privateKey, publicKey});
    QVERIFY2(run.exitCode != 0, run.describe());
    QVERIFY2(run.err.contains(QFile::encodeName(privateKey) + " already exists"), run.describe());
    QCOMPARE(TestKeys::read(privateKey), QByteArray("precious"));
    QVERIFY(!QFile::exists(publicKey));

    run = ToolRun::run(keygen, {"--force", privateKey, publicKey});
    QVERIFY2(run.exitCode == 0, run.describe());
    QCOMPARE(shapeOf(privateKey).type, int(PK_PRIVATE));
    QCOMPARE(shapeOf(publicKey).type, int(PK_PUBLIC));
}

void TestSigningTools::usageAndErrors_data()
{
    // In the arguments, %d is the test directory, %k the development private
    // key, %p the development public key.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("unsignedFile"); // must not get a .sig
    QTest::addColumn<QString>("signedFile");   // must get one all the same

    // clang-format off
    QTest::newRow("keygen -h") << keygen << QStringList{"-h"} << 0 << true << "Usage: update-keygen" << QString() << QString();
    QTest::newRow("keygen, no arguments") << keygen << QStringList() << 2 << false << "Usage: update-keygen" << QString() << QString();
    QTest::newRow("keygen, one file") << keygen << QStringList{"%d/only.key"} << 2 << false << "Usage: update-keygen" << QString() << QString();
    QTest::newRow("keygen, unknown option") << keygen << QStringList{"-x", "%d/a", "%d/b"} << 2 << false << "Unknown option 'x'" << QString() << QString();
    QTest::newRow("keygen, directory missing") << keygen << QStringList{"%d/no/such/private.key", "%d/no/such/public.key"} << 1 << false << "Cannot open file for writing: %d/no/such/private.key" << QString() << QString();

    QTest::newRow("sign --help") << signer << QStringList{"--help"} << 0 << true << "Usage: update-sign" << QString() << QString();
    QTest::newRow("sign, no arguments") << signer << QStringList() << 2 << false << "Usage: update-sign" << QString() << QString();
    QTest::newRow("sign, no key") << signer << QStringList{"%d/plain.txt"} << 2 << false << "no private key given" << "%d/plain.txt" << QString();
    QTest::newRow("sign, no file") << signer << QStringList{"-k", "%k"} << 2 << false << "no file to sign" << QString() << QString();
    QTest::newRow("sign, -k without value") << signer << QStringList{"%d/plain.txt", "-k"} << 2 << false << "Missing value after '-k'" << "%d/plain.txt" << QString();
    QTest::newRow("sign, missing key") << signer << QStringList{"-k", "%d/missing.key", "%d/plain.txt"} << 1 << false << "cannot read key file %d/missing.key" << "%d/plain.txt" << QString();
    QTest::newRow("sign, garbage key") << signer << QStringList{"-k", "%d/plain.txt", "%d/plain.txt"} << 1 << false << "%d/plain.txt is not a valid key file (rsa_import: " << "%d/plain.txt" << QString();
    QTest::newRow("sign, public key") << signer << QStringList{"-k", "%p", "%d/plain.txt"} << 1 << false << "is a public key" << "%d/plain.txt" << QString();
    QTest::newRow("sign, missing file") << signer << QStringList{"-k", "%k", "%d/missing.txt"} << 1 << false << "cannot read %d/missing.txt" << "%d/missing.txt" << QString();
    QTest::newRow("sign, directory") << signer << QStringList{"-k", "%k", "%d/subdir"} << 1 << false << "cannot read %d/subdir" << "%d/subdir" << QString();
    QTest::newRow("sign, one of two files missing") << signer << QStringList{"-k", "%k", "%d/missing.txt", "%d/plain.txt"} << 1 << false << "cannot read %d/missing.txt" << "%d/missing.txt" << "%d/plain.txt";
    // clang-format on
}

void TestSigningTools::usageAndErrors()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, onStdout);
    QFETCH(QString, text);
    QFETCH(QString, unsignedFile);
    QFETCH(QString, signedFile);

    // Every row starts from the same files.
    QDir(dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir.filePath("subdir")));
    QVERIFY(TestKeys::write(dir.filePath("plain.txt"), "some text"));
    auto expand = [&](QString s) {
        return s.replace("%d", dir.path())
            .replace("%k", TestKeys::devPrivateKeyPath())
            .replace("%p", TestKeys::devPublicKeyPath());
    };
    for (QString& argument : arguments)
        argument = expand(argument);

    const ToolRun run = ToolRun::run(tool, arguments);
    QVERIFY2(run.exitCode == exitCode, run.describe());
    const QByteArray& stream = onStdout ? run.out : run.err;
    QVERIFY2(stream.contains(expand(text).toUtf8()), run.describe());
    if (!unsignedFile.isEmpty())
        QVERIFY(!QFile::exists(expand(unsignedFile) + ".sig"));
    if (tool == keygen && exitCode != 0)
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"plain.txt"});
    if (!signedFile.isEmpty())
        QVERIFY(QFile::exists(expand(signedFile) + ".sig"));
}
