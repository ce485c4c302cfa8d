/*
 * Tests the rule that accepts or refuses names from a product ini, and the scan that finds the
 * section each key stands in. Fixed tables cover single cases of both, with the expected problem
 * or key list in each row. The last test joins random ini fragments into files and requires
 * ProductIniLayout to find the same keys as QSettings.
 */
#include "TestProductIniNames.h"

#include "plan/ProductIniLayout.h"
#include "plan/RelativePathCheck.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>

// Lets the enum be stored in a QVariant, which is how Qt Test keeps the data rows that QFETCH
// reads.
Q_DECLARE_METATYPE(RelativePathCheck::Problem)

namespace {

// Picks the entry point for a row's kind; anything but "section" and "delete", such as "path",
// goes to checkPath().
RelativePathCheck::Problem check(const QString& kind, const QString& name)
{
    if (kind == "section")
        return RelativePathCheck::checkSectionName(name);
    if (kind == "delete")
        return RelativePathCheck::checkDeletePath(name);
    return RelativePathCheck::checkPath(name);
}

} // namespace

void TestProductIniNames::nameRule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<RelativePathCheck::Problem>("problem");

    using P = RelativePathCheck;
    // clang-format off
    QTest::newRow("plain") << "path" << "readme.txt" << P::Acceptable;
    QTest::newRow("nested") << "path" << "lib/a.dylib" << P::Acceptable;
    QTest::newRow("odd but harmless") << "path" << "we=ird;name#[x]%.txt" << P::Acceptable;
    // Only components that are exactly "." or ".." count as dot components; "a..b" and "..." are
    // ordinary names.
    QTest::newRow("dots inside names") << "path" << ".hidden/a..b/..." << P::Acceptable;
    // The emoji is a surrogate pair in a QString, so a complete pair must pass while the lone half
    // further down is refused.
    QTest::newRow("beyond ASCII") << "path" << QString::fromUtf8("\xc3\xbc/\xf0\x9f\x98\x80.txt") << P::Acceptable;
    QTest::newRow("empty") << "path" << "" << P::Empty;
    QTest::newRow("absolute") << "path" << "/etc/passwd" << P::LeadingSlash;
    QTest::newRow("double slash") << "path" << "lib//a" << P::EmptyComponent;
    // Splitting at the slash leaves an empty last component, which is refused like the one inside
    // "lib//a".
    QTest::newRow("trailing slash") << "path" << "lib/" << P::EmptyComponent;
    QTest::newRow("dot") << "path" << "." << P::DotComponent;
    QTest::newRow("leading dot") << "path" << "./x" << P::DotComponent;
    QTest::newRow("inner dot") << "path" << "a/./b" << P::DotComponent;
    QTest::newRow("dot-dot") << "path" << ".." << P::DotComponent;
    QTest::newRow("climbing") << "path" << "../x" << P::DotComponent;
    // Dot-dot is refused wherever it stands; the path is not resolved first.
    QTest::newRow("climbing from inside") << "path" << "a/../../b" << P::DotComponent;
    QTest::newRow("backslash") << "path" << "a\\b" << P::Backslash;
    // Joined from parts because a NUL inside a C string literal would end the text at "a".
    QTest::newRow("NUL") << "path" << QString("a") + QChar(0) + "b" << P::ControlCharacter;
    QTest::newRow("line break") << "path" << "a\nb" << P::ControlCharacter;
    QTest::newRow("DEL") << "path" << "a\x7f" << P::ControlCharacter;
    // Given as a QChar because the single byte 0x85 in a literal is not valid UTF-8.
    QTest::newRow("C1 control") << "path" << QString("a") + QChar(0x85) << P::ControlCharacter;
    QTest::newRow("lone surrogate") << "path" << QString("a") + QChar(0xd800) << P::BrokenText;
    QTest::newRow("section") << "section" << "bin_macosx" << P::Acceptable;
    QTest::newRow("section with a slash") << "section" << "a/b" << P::SlashInSectionName;
    QTest::newRow("section dot-dot") << "section" << ".." << P::DotComponent;
    QTest::newRow("section empty") << "section" << "" << P::Empty;
    QTest::newRow("delete below the root") << "delete" << "old/gone.txt" << P::Acceptable;
    // A delete path may begin with one "../", and the rest must then pass the path rule. So
    // "../../x" fails on the remaining "../x", "../" leaves nothing and is Empty, and "..//etc"
    // leaves "/etc" with its leading slash. A bare ".." has no slash after it and stays a dot
    // component.
    QTest::newRow("delete in the root's parent") << "delete" << "../MacOS/helper" << P::Acceptable;
    QTest::newRow("delete two levels up") << "delete" << "../../x" << P::DotComponent;
    QTest::newRow("delete the parent itself") << "delete" << "../" << P::Empty;
    QTest::newRow("delete dot-dot alone") << "delete" << ".." << P::DotComponent;
    QTest::newRow("delete parent then absolute") << "delete" << "..//etc" << P::LeadingSlash;
    // clang-format on
}

void TestProductIniNames::nameRule()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(RelativePathCheck::Problem, problem);

    QCOMPARE(check(kind, name), problem);
    // Every value in the table, Acceptable included, must have a text.
    QCOMPARE(RelativePathCheck::describe(problem).isEmpty(), false);
}

void TestProductIniNames::printableNames()
{
    const QString name = QString("a") + QChar(0) + "b\\c\x1b" + QChar(0xd800) +
                         QString::fromUtf8("\xf0\x9f\x98\x80");
    QCOMPARE(RelativePathCheck::printable(name),
             QString("a\\x00b\\\\c\\x1b\\ud800") + QString::fromUtf8("\xf0\x9f\x98\x80"));
}

void TestProductIniNames::keyPlaces_data()
{
    QTest::addColumn<QByteArray>("ini");
    // "section|key", with "top|key" for keys outside any section.
    QTest::addColumn<QStringList>("keys");

    // clang-format off
    QTest::newRow("top-level key holding a slash") << QByteArray("delete/x=\n[client]\na=1\n") << QStringList{"top|delete/x", "client|a"};
    // QSettings treats a [general] header, in any case, as the top level, so a key below it has no
    // section.
    QTest::newRow("General is the top level") << QByteArray("[client]\na=1\n[general]\ndelete/x=\n") << QStringList{"client|a", "top|delete/x"};
    // The percent sign is how QSettings writes a section that is really named General.
    QTest::newRow("%General is a section") << QByteArray("[%General]\nx=1\n") << QStringList{"General|x"};
    // QSettings uses the backslash in the file for the slash in a name.
    QTest::newRow("section name holding a slash") << QByteArray("[a\\b]\nk=1\n") << QStringList{"a/b|k"};
    // Decoded piece by piece: %20 is a space, the backslash a slash, %2E a dot and %U00e9 the
    // character with that code.
    QTest::newRow("escapes") << QByteArray("[my%20files]\nlib\\a%2Eb=1\n%U00e9=2\n") << QStringList{"my files|lib/a.b", QString::fromUtf8("my files|\xc3\xa9")};
    // The backslash at the line end continues the value, so "[delete]" is part of x and the key z
    // still belongs to client.
    QTest::newRow("header inside a continued value") << QByteArray("[client]\nx=a\\\n[delete]\nz=\n") << QStringList{"client|x", "client|z"};
    QTest::newRow("header inside a quoted value") << QByteArray("[client]\nx=\"a\n[delete]\"\nz=\n") << QStringList{"client|x", "client|z"};
    // The byte order mark must not hide the first header, the commented-out key must not be
    // listed, and blanks around "k" are not part of its name.
    QTest::newRow("comments, blanks, byte order mark") << QByteArray("\xef\xbb\xbf[client]\n;delete/x=\n\n  k = 1 \r\n") << QStringList{"client|k"};
    // clang-format on
}

void TestProductIniNames::keyPlaces()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, keys);

    const ProductIniLayout layout = ProductIniLayout::scan(ini);
    QStringList placed;
    // Comparing lists rather than sets also checks the order of the keys and that none is listed
    // twice.
    for (const ProductIniLayout::Key& key : layout.getKeys())
        placed << (key.topLevel ? QStringLiteral("top") : key.section) + "|" + key.name;
    QCOMPARE(placed, keys);
}

// The scan is only trusted where it sees the keys the reader sees; files
// made of the pieces the reader treats specially must read alike.
void TestProductIniNames::scanAgreesWithTheReader()
{
    // The list mixes syntax characters, complete and broken escapes, bytes that are not valid
    // UTF-8, and section headers, so that random joins reach combinations the table above does not
    // spell out.
    const char* const pieces[] = {"a",
                                  "b",
                                  "=",
                                  "\n",
                                  "\r",
                                  "\r\n",
                                  "\\",
                                  "\"",
                                  ";",
                                  "[",
                                  "]",
                                  " ",
                                  "\t",
                                  "\f",
                                  "%",
                                  "%5C",
                                  "%2F",
                                  "%U00e9",
                                  "%U0041",
                                  "%4",
                                  "%zz",
                                  "%U12",
                                  "/",
                                  "..",
                                  "1::2",
                                  "\xc3\xbc",
                                  "\xef\xbb\xbf",
                                  "\xff",
                                  "general",
                                  "%General",
                                  "delete",
                                  " = ",
                                  "\n[c]\n",
                                  "\n[General]\n",
                                  "\n[d/e]\n"};
    const int pieceCount = int(sizeof(pieces) / sizeof(*pieces));
    // The fixed seed makes each run produce the same files, so a failure comes back on the next
    // run.
    QRandomGenerator random(20240611);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < 2000; ++i) {
        QByteArray data;
        // The upper bound is exclusive: 1 to 39 pieces.
        const int length = random.bounded(1, 40);
        for (int j = 0; j < length; ++j)
            data += pieces[random.bounded(pieceCount)];
        // A new name each time: the reader caches files by name.
        const QString path = dir.filePath(QString::number(i) + ".ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        // Closing flushes the data to disk before QSettings reads the file.
        file.close();
        QSettings reader(path, QSettings::IniFormat);
        const QStringList read = reader.allKeys();
        // Compared as sets, since order and repeats do not matter here. The failure message
        // percent-encodes the data so that control bytes stay visible.
        QVERIFY2(QSet<QString>(read.cbegin(), read.cend()) ==
                     ProductIniLayout::scan(data).readerKeys(),
                 data.toPercentEncoding().constData());
    }
}
