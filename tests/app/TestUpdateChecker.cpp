/*
 * Runs UpdateChecker against a UdpResponder on the loopback address and checks both what it sends
 * and what it makes of the answers. Each test scripts the responder first, then builds a checker
 * for the port the system picked, and calls checkUpdate() before reading the versions. Tests that
 * expect an answer allow a long wait that ends early, while those that expect silence use a short
 * one that passes in full.
 */
#include "TestUpdateChecker.h"

#include "UdpResponder.h"
#include "app/UpdateChecker.h"

#include <QtTest>

namespace {
const QString loopback = QStringLiteral("127.0.0.1");
// Waited in full where no answer comes; where one comes, it returns early.
constexpr int silenceWaitMs = 300;
constexpr int answerWaitMs = 3000;
} // namespace

void TestUpdateChecker::replyForms_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("stable");
    QTest::addColumn<QByteArray>("beta");
    QTest::addColumn<QByteArray>("alpha");

    // clang-format off
    QTest::newRow("three fields") << QByteArray("12,13,1400") << QByteArray("12") << QByteArray("13") << QByteArray("1400");
    // Empty fields are dropped before the fields are assigned, so 1400 moves up into the beta
    // place and alpha stays empty.
    QTest::newRow("empty field skipped") << QByteArray("12,,1400") << QByteArray("12") << QByteArray("1400") << QByteArray();
    QTest::newRow("one field") << QByteArray("12") << QByteArray("12") << QByteArray() << QByteArray();
    QTest::newRow("commas at both ends") << QByteArray(",12,") << QByteArray("12") << QByteArray() << QByteArray();
    QTest::newRow("further fields ignored") << QByteArray("1,2,3,4,5") << QByteArray("1") << QByteArray("2") << QByteArray("3");
    // 40 characters; only the first 31 count, which cuts the third field.
    QTest::newRow("40 characters") << (QByteArray("12,13,1400") + QByteArray(30, '5')) << QByteArray("12") << QByteArray("13") << (QByteArray("1400") + QByteArray(21, '5'));
    // 32 characters: the last digit is the first one lost.
    QTest::newRow("cut after exactly 31 bytes") << QByteArray("1111111111,2222222222,3333333333") << QByteArray("1111111111") << QByteArray("2222222222") << QByteArray("333333333");
    // The length of 9 is passed explicitly because the constructor would otherwise stop at the
    // NUL. Only "12" in front of it counts.
    QTest::newRow("bytes after NUL ignored") << QByteArray("12\0,13,14", 9) << QByteArray("12") << QByteArray() << QByteArray();
    // The literal is split because "\012" would be read as a single octal escape. The NUL and
    // "12,13" make 6 bytes.
    QTest::newRow("leading NUL") << QByteArray("\0" "12,13", 6) << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("garbage bytes kept as they are") << QByteArray("\xff\xfe,a b,\x01\x7f") << QByteArray("\xff\xfe") << QByteArray("a b") << QByteArray("\x01\x7f");
    // A datagram of zero bytes is still a reply: checkUpdate() succeeds and all three versions are
    // empty.
    QTest::newRow("empty datagram") << QByteArray("") << QByteArray() << QByteArray() << QByteArray();
    // clang-format on
}

void TestUpdateChecker::replyForms()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, stable);
    QFETCH(QByteArray, beta);
    QFETCH(QByteArray, alpha);

    UdpResponder server({reply, std::nullopt});
    QVERIFY(server.isListening());
    UpdateChecker checker(loopback, server.port(), answerWaitMs);

    // True means that a reply arrived, not that it held a version; the rows with a leading NUL or
    // no bytes expect true as well.
    QVERIFY(checker.checkUpdate());
    QCOMPARE(checker.getClientStableVersion(), stable);
    QCOMPARE(checker.getClientBetaVersion(), beta);
    QCOMPARE(checker.getClientAlphaVersion(), alpha);
}

void TestUpdateChecker::sendsOneTwoByteRequest()
{
    UdpResponder server({std::nullopt, std::nullopt});
    QVERIFY(server.isListening());
    UpdateChecker checker(loopback, server.port(), silenceWaitMs);

    QVERIFY(!checker.checkUpdate());
    // Nothing is sent again while waiting.
    QCOMPARE(server.requests(), QList<QByteArray>{QByteArray("2\0", 2)});
}

void TestUpdateChecker::otherSendersAreIgnored_data()
{
    QTest::addColumn<bool>("serverAnswers");

    QTest::newRow("decoy, then the server's reply") << true;
    QTest::newRow("decoy only") << false;
}

void TestUpdateChecker::otherSendersAreIgnored()
{
    QFETCH(bool, serverAnswers);

    // The decoy leaves first, from the same address but another port, so comparing the sender's
    // address alone would let 99 through as the stable version.
    UdpResponder server({serverAnswers ? std::optional<QByteArray>("12,13,1400") : std::nullopt,
                         QByteArray("99,98,97")});
    QVERIFY(server.isListening());
    UpdateChecker checker(loopback, server.port(), serverAnswers ? answerWaitMs : silenceWaitMs);

    // With the decoy alone the check must fail and leave the versions empty; with both, waiting
    // must go on past the decoy until 12 and 1400 arrive.
    QCOMPARE(checker.checkUpdate(), serverAnswers);
    QCOMPARE(checker.getClientStableVersion(), serverAnswers ? QByteArray("12") : QByteArray());
    QCOMPARE(checker.getClientAlphaVersion(), serverAnswers ? QByteArray("1400") : QByteArray());
}

void TestUpdateChecker::noReplyFailsAfterTheWait()
{
    UdpResponder server({std::nullopt, std::nullopt});
    QVERIFY(server.isListening());
    UpdateChecker checker(loopback, server.port(), silenceWaitMs);

    QVERIFY(!checker.checkUpdate());
    QCOMPARE(server.requestCount(), 1);
    QVERIFY(checker.getClientStableVersion().isEmpty());
}

void TestUpdateChecker::unresolvableHostFails()
{
    // An empty name resolves to nothing without asking any name server.
    UpdateChecker checker(QString(), 17384, silenceWaitMs);
    QVERIFY(!checker.checkUpdate());
}
