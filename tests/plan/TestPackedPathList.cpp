#include "TestPackedPathList.h"

#include "plan/PackedPathList.h"

#include <QtTest>

void TestPackedPathList::readsBack_data()
{
    QTest::addColumn<QStringList>("paths");

    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("lib/plugins/_old_plugin%1.so").arg(i % 7 == 0 ? 1000 - i : i);
    QStringList awkward{QString(), QStringLiteral("")};
    // Names UTF-8 cannot hold exactly, and ones whose shared part would end
    // within a surrogate pair.
    awkward << QString(QChar(0xd800)) + QStringLiteral("x") << QStringLiteral("a/\U0001F600.txt")
            << QStringLiteral("a/\U0001F601.txt") << QStringLiteral("a/") + QChar(0xdc00)
            << QString::fromUtf8("\xc3\xbc/caf\xc3\xa9") << QString(300, QLatin1Char('z'));

    QTest::newRow("none") << QStringList();
    QTest::newRow("one") << QStringList{QStringLiteral("obsolete.txt")};
    QTest::newRow("across several whole paths") << many;
    QTest::newRow("empty, null and awkward text") << awkward;
}

// Every path reads back as it went in, by index, in order and from the
// list's own bytes; a null path comes back empty.
void TestPackedPathList::readsBack()
{
    QFETCH(QStringList, paths);
    const PackedPathList list(paths);
    QStringList expected = paths;
    for (QString& path : expected)
        if (path.isNull())
            path = QStringLiteral("");

    QCOMPARE(list.size(), paths.size());
    QCOMPARE(list.toList(), expected);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QCOMPARE(list.at(i), expected.at(i));
        QVERIFY(!list.at(i).isNull());
    }
    if (!paths.isEmpty())
        QCOMPARE(list.last(), expected.last());

    PackedPathList copy;
    QVERIFY(PackedPathList::fromEncoded(list.encoded(), quint64(list.size()), &copy));
    QVERIFY(copy == list);
    QCOMPARE(copy.toList(), expected);
    copy << QStringLiteral("one more");
    QCOMPARE(copy.toList(), expected + QStringList{QStringLiteral("one more")});
}

// Read from a journal, the bytes are checked: cut short, with a wrong
// count, or with a shared length longer than the path before, they are
// refused, never read past their end.
void TestPackedPathList::refusesBytesItDidNotWrite()
{
    QStringList paths;
    for (int i = 0; i < 20; ++i)
        paths << QStringLiteral("dir/file%1").arg(i);
    const PackedPathList list(paths);
    const QByteArray bytes = list.encoded();
    PackedPathList read;
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        QVERIFY2(!PackedPathList::fromEncoded(bytes.first(cut), 20, &read),
                 qPrintable(QString::number(cut)));
    QVERIFY(!PackedPathList::fromEncoded(bytes, 19, &read));
    QVERIFY(!PackedPathList::fromEncoded(bytes, 21, &read));
    QVERIFY(!PackedPathList::fromEncoded(bytes, quint64(1) << 62, &read));

    // The second path claims more of the first than it has.
    PackedPathList two{QStringLiteral("ab"), QStringLiteral("ac")};
    QByteArray longer = two.encoded();
    const qsizetype second = longer.indexOf('\x01', 3);
    QVERIFY(second > 0);
    longer[second] = '\x05';
    QVERIFY(!PackedPathList::fromEncoded(longer, 2, &read));
    // A whole path that is not: the first one shares with nothing.
    QByteArray shared = two.encoded();
    shared[0] = '\x01';
    QVERIFY(!PackedPathList::fromEncoded(shared, 2, &read));
    // A text length beyond the end.
    QVERIFY(!PackedPathList::fromEncoded(QByteArray("\x00\x7f", 2), 1, &read));
    QVERIFY(read.isEmpty());
}
