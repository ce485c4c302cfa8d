#include "TestChannelRollout.h"

#include "ChannelRollout.h"

#include <QtTest>

#include <cmath>

namespace {

const QString stable = QStringLiteral("stable");
// 10.1.0.0/16, in order: consecutive addresses, as a provider hands them out.
constexpr quint32 firstAddress = 0x0a010000;
constexpr int addressCount = 65536;

int newClients(const ChannelRollout& rollout, quint32 first, int count)
{
    int clients = 0;
    for (int i = 0; i < count; ++i)
        clients += rollout.versionFor(first + quint32(i)) == rollout.getVersion() ? 1 : 0;
    return clients;
}

} // namespace

void TestChannelRollout::shareIsHonoured_data()
{
    QTest::addColumn<int>("share"); // hundredths of a percent

    QTest::newRow("0 %") << 0;
    QTest::newRow("0.5 %") << 50;
    QTest::newRow("5 %") << 500;
    QTest::newRow("25 %") << 2500;
    QTest::newRow("99.99 %") << 9999;
    QTest::newRow("100 %") << 10000;
}

// Within four standard deviations of the share over 65536 addresses.
void TestChannelRollout::shareIsHonoured()
{
    QFETCH(int, share);

    const ChannelRollout rollout(stable, 13, 12, share, false);
    const double expected = addressCount * share / 10000.0;
    const double slack = 4 * std::sqrt(expected * (1 - share / 10000.0));
    const int clients = newClients(rollout, firstAddress, addressCount);
    QVERIFY2(
        std::abs(clients - expected) <= slack,
        qPrintable(
            QStringLiteral("%1 of %2, expected %3").arg(clients).arg(addressCount).arg(expected)));
    if (share == 0 || share == 10000)
        QCOMPARE(clients, int(expected));
}

// A share of 5 % lies in every /24 of the range, not in a run of low (or any
// other consecutive) addresses.
void TestChannelRollout::shareIsSpreadOverAddresses()
{
    const ChannelRollout rollout(stable, 13, 12, 500, false);
    for (int block = 0; block < addressCount / 256; ++block) {
        const int clients = newClients(rollout, firstAddress + quint32(block) * 256, 256);
        QVERIFY2(clients >= 1 && clients <= 40,
                 qPrintable(QStringLiteral("%1 of block %2").arg(clients).arg(block)));
    }
}

// A client given the version at some share keeps it at every higher share.
void TestChannelRollout::growingShareKeepsItsClients()
{
    const int shares[] = {0, 50, 500, 2500, 5000, 9999, 10000};
    int before = 0;
    for (int step = 1; step < int(std::size(shares)); ++step) {
        const ChannelRollout smaller(stable, 13, 12, shares[step - 1], false);
        const ChannelRollout larger(stable, 13, 12, shares[step], false);
        int clients = 0;
        for (quint32 address = firstAddress; address < firstAddress + addressCount; ++address) {
            const bool isNew = larger.versionFor(address) == 13;
            QVERIFY2(
                isNew || smaller.versionFor(address) == 12,
                qPrintable(QStringLiteral("%1 lost at %2").arg(address, 0, 16).arg(shares[step])));
            clients += isNew ? 1 : 0;
        }
        QVERIFY(clients > before);
        before = clients;
    }
}

// The next release, or another channel, picks its first clients anew: at
// 50 % each, about a quarter of the clients are in both.
void TestChannelRollout::everyReleaseDrawsItsOwnShare()
{
    const ChannelRollout release13(stable, 13, 12, 5000, false);
    const ChannelRollout release14(stable, 14, 13, 5000, false);
    const ChannelRollout beta13(QStringLiteral("beta"), 13, 12, 5000, false);
    int inBothReleases = 0;
    int inBothChannels = 0;
    for (quint32 address = firstAddress; address < firstAddress + addressCount; ++address) {
        const bool first = release13.versionFor(address) == 13;
        inBothReleases += first && release14.versionFor(address) == 14 ? 1 : 0;
        inBothChannels += first && beta13.versionFor(address) == 13 ? 1 : 0;
    }
    for (const int both : {inBothReleases, inBothChannels})
        QVERIFY2(std::abs(both - addressCount / 4) <= 600, qPrintable(QString::number(both)));
}

void TestChannelRollout::haltGivesEveryoneThePrevious()
{
    const ChannelRollout halted(stable, 13, 12, 10000, true);
    QCOMPARE(newClients(halted, firstAddress, 4096), 0);
    QCOMPARE(halted.versionFor(firstAddress), 12);
    QCOMPARE(halted.describe(),
             QStringLiteral("stable: halted, 12 to every client (13 held back)"));

    const ChannelRollout plain(stable, 13);
    QCOMPARE(newClients(plain, firstAddress, 4096), 4096);
    QCOMPARE(plain.getPrevious(), 13);
    QCOMPARE(ChannelRollout(stable, 13, 12, 50, false).describe(),
             QStringLiteral("stable: 13 to 0.5 % of clients, 12 to the others"));
}

void TestChannelRollout::parseShare_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("share"); // -1: refused

    // clang-format off
    const std::pair<const char*, int> rows[] = {
        {"5", 500}, {"0.5", 50}, {"12.25", 1225}, {"0", 0}, {"100", 10000}, {"100.0", 10000},
        {"007", 700}, {"100.01", -1}, {"101", -1}, {"-1", -1}, {"5%", -1}, {".5", -1},
        {"5.", -1}, {"5.125", -1}, {"1e2", -1}, {"", -1}, {" 5", -1}, {"5\n", -1},
        {"0x10", -1}, {"\xd9\xa5", -1} /* an Arabic-Indic five */};
    // clang-format on
    for (const auto& [text, share] : rows)
        QTest::newRow(QByteArray(text).toPercentEncoding().constData())
            << QString::fromUtf8(text) << share;
}

void TestChannelRollout::parseShare()
{
    QFETCH(QString, text);
    QFETCH(int, share);

    QCOMPARE(ChannelRollout::parseShare(text).value_or(-1), share);
}
