#include "TestPatchList.h"

#include "patch/PatchList.h"

#include <QtTest>

namespace {

const QByteArray A(32, 'a');
const QByteArray B(32, 'b');
const QByteArray C(32, 'c');

QByteArray line(const QByteArray& target, const QByteArray& base = A,
                const QByteArray& size = "4096")
{
    return target + '\t' + base + '\t' + size + '\t' + B + "\t100\t" + C + "\t5000\n";
}

QByteArray list(const QByteArray& lines)
{
    return PatchList::header() + '\n' + lines;
}

} // namespace

void TestPatchList::readsWhatItWrites()
{
    const PatchList::Entry first{QStringLiteral("client/lib/ä b.dylib"),
                                 QString::fromLatin1(B),
                                 0,
                                 QString::fromLatin1(A),
                                 17,
                                 QString::fromLatin1(C),
                                 123456789012};
    PatchList::Entry second = first;
    second.baseMd5 = QString::fromLatin1(A);
    PatchList::Entry third = first;
    third.target = QStringLiteral("bin_macosx/MacOS/run");
    const QByteArray text = PatchList::format({first, second, third});
    QVERIFY(text.startsWith("voxharbor-patches 1\nbin_macosx/MacOS/run\t"));

    QList<PatchList::Entry> read;
    QString problem;
    QVERIFY2(PatchList::parse(text, &read, &problem), qPrintable(problem));
    QCOMPARE(read.size(), 3);
    QCOMPARE(read[0].target, third.target);
    QCOMPARE(read[1].baseMd5, second.baseMd5);
    QCOMPARE(read[2].baseMd5, first.baseMd5);
    QCOMPARE(read[2].resultSize, first.resultSize);
    QCOMPARE(read[2].section(), QStringLiteral("client"));
    QCOMPARE(read[2].path(), QStringLiteral("lib/ä b.dylib"));
    QCOMPARE(read[2].patchPath(), QStringLiteral("patches/") + first.baseMd5 + QLatin1Char('-') +
                                      first.resultMd5 + QStringLiteral(".zst"));
    QVERIFY(PatchList::parse(list(""), &read, &problem));
    QVERIFY(read.isEmpty());
}

void TestPatchList::refusesAnythingElse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    const QByteArray good = line("client/a.bin");
    QTest::newRow("empty") << QByteArray() << "last line";
    QTest::newRow("another header") << "voxharbor-patches 2\n" + good << "line 1:";
    QTest::newRow("no final line feed") << list(good).chopped(1) << "last line";
    QTest::newRow("carriage returns")
        << list(line("client/a.bin").replace("\n", "\r\n")) << "line 2:";
    QTest::newRow("an empty line") << list(good + "\n") << "line 3: an empty line";
    QTest::newRow("six fields") << list("client/a.bin\t" + A + "\t1\t" + B + "\t1\t" + C + "\n")
                                << "line 2: 6 fields";
    QTest::newRow("eight fields") << list(good.chopped(1) + "\t1\n") << "line 2: 8 fields";
    QTest::newRow("no section") << list(line("a.bin")) << "line 2: 'a.bin' is no SECTION/PATH";
    QTest::newRow("dot dot") << list(line("client/../../etc/passwd")) << "line 2: the name";
    QTest::newRow("absolute") << list(line("client//etc/passwd")) << "line 2: the name";
    QTest::newRow("section dot dot") << list(line("../a.bin")) << "line 2: the name";
    QTest::newRow("backslash") << list(line("client/a\\b")) << "line 2: the name";
    QTest::newRow("control byte") << list(line("client/a\x01")) << "line 2: the name";
    QTest::newRow("upper-case MD5") << list(line("client/a.bin", A.toUpper())) << "base MD5";
    QTest::newRow("short MD5") << list(line("client/a.bin", A.left(31))) << "base MD5";
    QTest::newRow("MD5 with a path")
        << list(line("client/a.bin", "../" + A.left(29))) << "base MD5";
    QTest::newRow("leading zero") << list(line("client/a.bin", A, "04096")) << "base size";
    QTest::newRow("sign") << list(line("client/a.bin", A, "+4096")) << "base size";
    QTest::newRow("negative") << list(line("client/a.bin", A, "-1")) << "base size";
    QTest::newRow("huge") << list(line("client/a.bin", A, "99999999999999999999")) << "base size";
    QTest::newRow("space") << list(line("client/a.bin", A, "4096 ")) << "base size";
    QTest::newRow("not UTF-8") << list(line("client/\xff.bin")) << "UTF-8";
    QTest::newRow("unsorted") << list(line("client/b.bin") + good) << "line 3: out of order";
    QTest::newRow("twice") << list(good + good) << "line 3: out of order";
    QTest::newRow("bases unsorted")
        << list(line("client/a.bin", B) + good) << "line 3: out of order";
}

void TestPatchList::refusesAnythingElse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    QList<PatchList::Entry> entries;
    QString why;
    QVERIFY(!PatchList::parse(text, &entries, &why));
    QVERIFY2(why.contains(problem), qPrintable(why));
    QVERIFY(entries.isEmpty());
}
