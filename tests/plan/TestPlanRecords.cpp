#include "TestPlanRecords.h"

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/FileSpecifications.h"

#include <QtTest>

namespace {

FileReplaceSpecification makeReplaceRecord(const QString& section, const QString& fileName,
                                           const QString& unzipFileName = QString(),
                                           const QString& unzipMd5 = QString())
{
    FileReplaceSpecification record;
    record.section = section;
    record.fileName = fileName;
    record.setUnzip(unzipMd5, 0, unzipFileName);
    return record;
}

} // namespace

void TestPlanRecords::freshRecordsAreEmpty()
{
    const FileSpecifications plan;
    QVERIFY(plan.downloadList.isEmpty());
    QVERIFY(plan.replaceList.isEmpty());
    QVERIFY(plan.deleteList.isEmpty());

    const FileDownloadSpecification download;
    QCOMPARE(download.size, quint64(0));
    QVERIFY(download.section.isEmpty() && download.fileName.isEmpty() && download.md5.isEmpty());

    const FileReplaceSpecification replace;
    QCOMPARE(replace.unzipSize(), quint64(0));
    QVERIFY(!replace.hasUnzip());
    QVERIFY(replace.pureDestFilePath().isEmpty());
}

void TestPlanRecords::clearEmptiesEveryListAndLeavesCopies()
{
    FileSpecifications plan;
    FileDownloadSpecification download;
    download.section = QStringLiteral("client");
    download.fileName = QStringLiteral("lib/a.dylib.gz");
    download.md5 = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    download.size = Q_UINT64_C(5000000000); // beyond 32 bits
    plan.downloadList << download;
    plan.replaceList << makeReplaceRecord(
        QStringLiteral("client"), QStringLiteral("lib/a.dylib.gz"), QStringLiteral("lib/a.dylib"));
    plan.deleteList << QStringLiteral("obsolete.txt");

    // The pipeline hands out copies of the plan; clearing one must not
    // reach into another.
    const FileSpecifications copy = plan;
    plan.clear();
    QVERIFY(plan.downloadList.isEmpty());
    QVERIFY(plan.replaceList.isEmpty());
    QVERIFY(plan.deleteList.isEmpty());

    QCOMPARE(copy.downloadList.size(), 1);
    QCOMPARE(copy.downloadList.first().size, Q_UINT64_C(5000000000));
    QCOMPARE(copy.downloadList.first().md5, download.md5);
    QCOMPARE(copy.replaceList.size(), 1);
    QCOMPARE(copy.replaceList.first().destFileName(QString()), QStringLiteral("lib/a.dylib"));
    QCOMPARE(copy.deleteList.toList(), QStringList({"obsolete.txt"}));
}

// In the expected columns, pureDest ignores the section, dest adds "../" for the section
// bin_macosx, and oldDest is dest with "_old_" put before its last component.
void TestPlanRecords::destinationPaths_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("unzipFileName");
    QTest::addColumn<QString>("unzipMd5");
    QTest::addColumn<bool>("hasUnzip");
    QTest::addColumn<QString>("pureDest");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("oldDest");

    const QString none;
    const QString md5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    // clang-format off
    QTest::newRow("plain file") << "client" << "readme.txt" << none << none << false << "readme.txt" << "readme.txt" << "_old_readme.txt";
    QTest::newRow("in a subdirectory") << "client" << "lib/a.dylib" << none << none << false << "lib/a.dylib" << "lib/a.dylib" << "lib/_old_a.dylib";
    // The unzip name decides the destination, so "lib/a.dylib.gz" lands as "lib/a.dylib".
    QTest::newRow("packed") << "client" << "lib/a.dylib.gz" << "lib/a.dylib" << md5 << true << "lib/a.dylib" << "lib/a.dylib" << "lib/_old_a.dylib";
    QTest::newRow("bin_macosx") << "bin_macosx" << "MacOS/app" << none << none << false << "MacOS/app" << "../MacOS/app" << "../MacOS/_old_app";
    QTest::newRow("bin_macosx packed") << "bin_macosx" << "MacOS/app.gz" << "MacOS/app" << md5 << true << "MacOS/app" << "../MacOS/app" << "../MacOS/_old_app";
    // The old name is split after "../" has been added: "app" becomes "../app" and then
    // "../_old_app".
    QTest::newRow("bin_macosx bare name") << "bin_macosx" << "app" << none << none << false << "app" << "../app" << "../_old_app";
    // The section is matched case-sensitively, so a capital B gets no "../".
    QTest::newRow("section differs in case") << "Bin_macosx" << "MacOS/app" << none << none << false << "MacOS/app" << "MacOS/app" << "MacOS/_old_app";
    // A digest alone does not make a record packed; without an unzip name the ".gz" name itself is
    // the destination.
    QTest::newRow("unzip digest without unzip name") << "client" << "lib/a.dylib.gz" << none << md5 << false << "lib/a.dylib.gz" << "lib/a.dylib.gz" << "lib/_old_a.dylib.gz";
    // The destination keeps "./" as written, while the old name drops it.
    QTest::newRow("explicit dot directory") << "client" << "./x" << none << none << false << "./x" << "./x" << "_old_x";
    QTest::newRow("split at the last slash") << "client" << "a/b.d/c.txt" << none << none << false << "a/b.d/c.txt" << "a/b.d/c.txt" << "a/b.d/_old_c.txt";
    // The directory also comes from the unzip name: "pack/x.gz" ends up under "plugins".
    QTest::newRow("packed to another directory") << "client" << "pack/x.gz" << "plugins/x.so" << md5 << true << "plugins/x.so" << "plugins/x.so" << "plugins/_old_x.so";
    // clang-format on
}

void TestPlanRecords::destinationPaths()
{
    QFETCH(QString, section);
    QFETCH(QString, fileName);
    QFETCH(QString, unzipFileName);
    QFETCH(QString, unzipMd5);
    QFETCH(bool, hasUnzip);
    QFETCH(QString, pureDest);
    QFETCH(QString, dest);
    QFETCH(QString, oldDest);

    const FileReplaceSpecification record =
        makeReplaceRecord(section, fileName, unzipFileName, unzipMd5);
    QCOMPARE(record.hasUnzip(), hasUnzip);
    QCOMPARE(record.pureDestFilePath(), pureDest);
    // With an empty prefix destFileName() gives the plain destination.
    QCOMPARE(record.destFileName(QString()), dest);
    QCOMPARE(record.oldDestFileName(), oldDest);
}

// The prefix must follow the last slash even when the section adds "../": "MacOS/app" with "new_"
// gives "../MacOS/new_app". A name without a slash just gets the prefix in front.
void TestPlanRecords::prefixGoesOnTheFileNamePart()
{
    const FileReplaceSpecification record = makeReplaceRecord(
        QStringLiteral("bin_macosx"), QStringLiteral("MacOS/app.gz"), QStringLiteral("MacOS/app"));
    QCOMPARE(record.destFileName(QStringLiteral("new_")), QStringLiteral("../MacOS/new_app"));
    QCOMPARE(makeReplaceRecord(QStringLiteral("client"), QStringLiteral("x")).destFileName("new_"),
             QStringLiteral("new_x"));
}

void TestPlanRecords::digestsReadBackAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("usual form") << QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("upper case") << QStringLiteral("0123456789ABCDEF0123456789abcdef");
    QTest::newRow("one digit short") << QStringLiteral("0123456789abcdef0123456789abcde");
    QTest::newRow("not hex") << QStringLiteral("0123456789abcdef0123456789abcdeg");
    QTest::newRow("spaces around") << QStringLiteral(" 0123456789abcdef0123456789abcdef ");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("null") << QString();
}

// A digest is kept packed when it can be, but whatever the product ini
// wrote reads back unchanged, so a check refuses what it would have
// refused as text; copies stay apart.
void TestPlanRecords::digestsReadBackAsWritten()
{
    QFETCH(QString, text);
    FileDownloadSpecification download;
    download.md5 = text;
    QCOMPARE(download.md5.toString(), text.isNull() ? QString() : text);
    QCOMPARE(download.md5.isEmpty(), text.isEmpty());
    QCOMPARE(download.md5.size(), text.size());

    FileDownloadSpecification copy = download;
    download.md5.clear();
    QVERIFY(download.md5.isEmpty());
    QCOMPARE(QString(copy.md5), text.isNull() ? QString() : text);
    QVERIFY(copy.md5 == HexDigest(text));
}
