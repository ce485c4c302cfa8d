/*
 * Checks Md5 in two ways: against fixed digests, and against QCryptographicHash on pseudo-random
 * data. The fixed digests feed the input in one call. The comparison splits the same bytes in many
 * ways, because a digest must not depend on how the input was divided between addData() calls.
 */
#include "TestMd5.h"

#include "crypto/Md5.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

void TestMd5::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("digest");
    // RFC 1321's test suite, and lengths around the padding's boundaries.
    // clang-format off
    QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("alphanumeric") << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("digits") << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890") << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
    // Padding takes at least one marker byte and eight length bytes: 55 + 1 + 8 = 64 just fits one
    // block, 56 spills into a second, and 64 fills a block so that the padding gets one of its
    // own.
    QTest::newRow("55 bytes") << QByteArray(55, 'x') << QByteArray("04364420e25c512fd958a70738aa8f72");
    QTest::newRow("56 bytes") << QByteArray(56, 'x') << QByteArray("668a72d5ba17f08e62dabcafad6db14b");
    QTest::newRow("64 bytes") << QByteArray(64, 'x') << QByteArray("c1bb4f81d892b2d57947682aeb252456");
    // clang-format on
}

void TestMd5::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, digest);
    Md5 md5;
    md5.addData(input);
    QCOMPARE(md5.result().toHex(), digest);
}

void TestMd5::agreesWithTheFrameworkInEveryPiecing()
{
    // Every length up to a few blocks, cut into two pieces at every point
    // and fed a byte at a time, gives the framework's digest.
    QRandomGenerator random(20261218);
    for (int length = 0; length <= 200; ++length) {
        QByteArray data(length, Qt::Uninitialized);
        // The generator's seed is fixed, so a length that fails gets the same bytes on the next
        // run.
        for (char& c : data)
            c = char(random.generate());
        const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Md5);
        // The cuts at 0 and at length make one piece empty, which must leave the digest unchanged.
        for (int cut = 0; cut <= length; ++cut) {
            Md5 md5;
            md5.addData(QByteArrayView(data).first(cut));
            md5.addData(QByteArrayView(data).sliced(cut));
            QVERIFY2(md5.result() == expected,
                     qPrintable(QStringLiteral("length %1, cut at %2").arg(length).arg(cut)));
        }
        Md5 bytewise;
        // The view points at the loop variable, so it is valid only during this call.
        for (char c : std::as_const(data))
            bytewise.addData(QByteArrayView(&c, 1));
        QCOMPARE(bytewise.result(), expected);
    }
    // A large input in uneven pieces.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (char& c : large)
        c = char(random.generate());
    Md5 md5;
    // Pieces grow as 1, 4, 13, 40 and so on, starting at offsets 0, 1, 5, 18. The offset must
    // advance before the piece grows, or bytes would be skipped. qMin() trims the last piece to
    // what is left.
    for (qsizetype at = 0, piece = 1; at < large.size(); at += piece, piece = piece * 3 + 1)
        md5.addData(QByteArrayView(large).sliced(at, qMin(piece, large.size() - at)));
    QCOMPARE(md5.result(), QCryptographicHash::hash(large, QCryptographicHash::Md5));
}
