#include "TestJournalCodec.h"

#include "fileops/JournalCodec.h"

#include <QDataStream>
#include <QIODevice>
#include <QtTest>

#include <zlib.h>

namespace {

using Step = JournalCodec::Step;

Step step(const QString& path, quint8 operation = 1)
{
    Step s;
    s.operation = operation;
    s.path = path;
    return s;
}

// A record framed by hand, for kinds and versions the codec does not write.
QByteArray framedByHand(const QByteArray& payload)
{
    QByteArray bytes;
    const quint32 length = quint32(payload.size());
    const quint32 sum = quint32(
        ::crc32(0L, reinterpret_cast<const Bytef*>(payload.constData()), uInt(payload.size())));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((length >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((sum >> (8 * i)) & 0xff));
    return bytes + payload;
}

QByteArray payloadOf(quint8 kind, quint32 number)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << kind << number;
    return payload;
}

// A commit as version 2 wrote it: the list as a string list.
QByteArray stringListCommit(const QStringList& deleteList)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint8(JournalCodec::CommitKind) << deleteList;
    return framedByHand(payload);
}

// A packed commit claiming `count` paths for the bytes of `deleteList`.
QByteArray packedCommit(quint64 count, const PackedPathList& deleteList)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint8(JournalCodec::PackedCommitKind) << count;
    return framedByHand(payload + deleteList.encoded());
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x10);
    return bytes;
}

} // namespace

void TestJournalCodec::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // What the parse gives: the kinds of the sound records, where they end,
    // and where damage starts (-1: none) with the kinds found behind it.
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("damagedAt");
    QTest::addColumn<QList<int>>("kindsAfterDamage");

    const QByteArray begin = JournalCodec::beginRecord();
    const QByteArray one = JournalCodec::stepsRecord({step("a")});
    const QByteArray group = JournalCodec::stepsRecord({step("b", 0), step("c")});
    const QByteArray mark = JournalCodec::undoneRecord(0);
    const QByteArray commit = JournalCodec::commitRecord({"x", "y"});
    const int b = int(begin.size());
    const int o = int(one.size());
    const int g = int(group.size());
    const QByteArray zeros(4096, '\0');
    const QList<int> none;
    const int Begin = JournalCodec::BeginKind, Step1 = JournalCodec::StepKind,
              Group = JournalCodec::StepGroupKind, Mark = JournalCodec::UndoneKind,
              Commit = JournalCodec::PackedCommitKind, OldCommit = JournalCodec::CommitKind;
    const PackedPathList xy{"x", "y"};

    // clang-format off
    QTest::newRow("nothing")                       << QByteArray()                                  << none                           << 0           << -1    << none;
    QTest::newRow("only zeros")                    << zeros                                         << none                           << 0           << -1    << none;
    QTest::newRow("begin")                         << begin                                         << QList<int>{Begin}              << b           << -1    << none;
    QTest::newRow("records, then reserved zeros")  << begin + one + group + zeros                   << QList<int>{Begin, Step1, Group} << b + o + g  << -1    << none;
    QTest::newRow("every kind")                    << begin + one + mark + commit                   << QList<int>{Begin, Step1, Mark, Commit} << int((begin + one + mark + commit).size()) << -1 << none;
    QTest::newRow("first format version")          << framedByHand(payloadOf(1, 1)) + one           << QList<int>{Begin, Step1}       << b + o       << -1    << none;
    QTest::newRow("version 2, a string list commit") << framedByHand(payloadOf(1, 2)) + one + stringListCommit({"x"}) << QList<int>{Begin, Step1, OldCommit} << int((framedByHand(payloadOf(1, 2)) + one + stringListCommit({"x"})).size()) << -1 << none;
    QTest::newRow("packed commit, count too high") << begin + one + packedCommit(3, xy)           << QList<int>{Begin, Step1}       << b + o       << -1    << none;
    QTest::newRow("packed commit, count too low")  << begin + one + packedCommit(1, xy)           << QList<int>{Begin, Step1}       << b + o       << -1    << none;
    QTest::newRow("unknown format version")        << framedByHand(payloadOf(1, 9)) + zeros         << none                           << 0           << -1    << none;
    QTest::newRow("last record cut short")         << begin + one + group.left(g - 3) + zeros       << QList<int>{Begin, Step1}       << b + o       << -1    << none;
    QTest::newRow("only a length left")            << begin + one + group.left(4)                   << QList<int>{Begin, Step1}       << b + o       << -1    << none;
    QTest::newRow("last record's byte flipped")    << flipped(begin + one + group, b + o + 20) + zeros << QList<int>{Begin, Step1}    << b + o       << -1    << none;
    QTest::newRow("unknown kind last")             << begin + framedByHand(payloadOf(9, 0))         << QList<int>{Begin}              << b           << -1    << none;
    QTest::newRow("a middle record's byte flipped") << flipped(begin + one + group + mark, b + 12)  << QList<int>{Begin}              << b           << b     << QList<int>{Group, Mark};
    QTest::newRow("a middle record's length broken") << flipped(begin + one + group, b + 1)         << QList<int>{Begin}              << b           << b     << QList<int>{Group};
    QTest::newRow("zeros in the middle")           << begin + QByteArray(o, '\0') + group           << QList<int>{Begin}              << b           << b     << QList<int>{Group};
    QTest::newRow("the begin record damaged")      << flipped(begin + one, 9)                       << none                           << 0           << 0     << QList<int>{Step1};
    QTest::newRow("a commit behind damage")        << flipped(begin + one + commit, b + 12)         << QList<int>{Begin}              << b           << b     << QList<int>{Commit};
    // clang-format on
}

// A record torn by an interruption can only be the last: it ends the
// journal. Anything sound behind a record that does not read means damage.
void TestJournalCodec::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, kinds);
    QFETCH(int, end);
    QFETCH(int, damagedAt);
    QFETCH(QList<int>, kindsAfterDamage);

    const JournalCodec::Contents contents = JournalCodec::parse(bytes);
    QList<int> found;
    for (const JournalCodec::Record& record : contents.records)
        found << int(record.kind);
    QCOMPARE(found, kinds);
    QCOMPARE(contents.end, qint64(end));
    QCOMPARE(contents.damaged, damagedAt >= 0);
    QCOMPARE(contents.damagedAt, qint64(damagedAt));
    QList<int> behind;
    for (const JournalCodec::Record& record : contents.afterDamage)
        behind << int(record.kind);
    QCOMPARE(behind, kindsAfterDamage);
}

void TestJournalCodec::stepsSurviveTheRoundTrip()
{
    Step displacing = step(QString::fromUtf8("lib/caf\xc3\xa9 1.dylib"));
    displacing.scratchName = ".update-00000000000000b2";
    displacing.displacedPath = "lib/_old_caf\xc3\xa9 1.dylib";
    displacing.displacedInode = 0x1234567890abcdefULL;
    Step rename = step("lib/_old_x", 0);
    rename.previousPath = "lib/x";
    const QList<Step> steps{rename, displacing, step("new", 2)};

    const QByteArray bytes = JournalCodec::beginRecord() + JournalCodec::stepsRecord(steps) +
                             JournalCodec::undoneRecord(7) + JournalCodec::commitRecord({"a/b"});
    const JournalCodec::Contents contents = JournalCodec::parse(bytes);
    QCOMPARE(contents.records.size(), 4);
    const JournalCodec::Record& group = contents.records[1];
    QCOMPARE(group.kind, JournalCodec::StepGroupKind);
    QCOMPARE(group.steps.size(), 3);
    QCOMPARE(group.readable, (QList<bool>{true, true, true}));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(group.steps[i].operation, steps[i].operation);
        QCOMPARE(group.steps[i].path, steps[i].path);
        QCOMPARE(group.steps[i].previousPath, steps[i].previousPath);
        QCOMPARE(group.steps[i].scratchName, steps[i].scratchName);
        QCOMPARE(group.steps[i].displacedPath, steps[i].displacedPath);
        QCOMPARE(group.steps[i].displacedInode, steps[i].displacedInode);
    }
    QCOMPARE(contents.records[2].undoneId, 7u);
    QCOMPARE(contents.records[3].deleteList.toList(), QStringList{"a/b"});
    QCOMPARE(contents.end, qint64(bytes.size()));
}

// The commit of a release that deletes a great many files is one record:
// it must read back as a commit, or recovery would undo a finished
// installation.
void TestJournalCodec::longDeleteListReadsBack()
{
    // Paths that share nothing with the one before, so that the packed
    // record is as long as their text.
    PackedPathList deleteList;
    const QString tail = QLatin1Char('/') + QString(200, QLatin1Char('d'));
    for (int i = 0; i < 100000; ++i)
        deleteList << QString::number(i % 10) + QString::number(i) + tail;
    const QByteArray commit = JournalCodec::commitRecord(deleteList);
    QVERIFY(commit.size() > 16 * 1024 * 1024);

    const JournalCodec::Contents contents =
        JournalCodec::parse(JournalCodec::beginRecord() + commit);
    QVERIFY(!contents.damaged);
    QCOMPARE(contents.records.size(), 2);
    QCOMPARE(contents.records.last().kind, JournalCodec::PackedCommitKind);
    QVERIFY(contents.records.last().deleteList == deleteList);
}
