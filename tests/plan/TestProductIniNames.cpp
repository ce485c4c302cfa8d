#include "TestProductIniNames.h"

#include "SettingsReaderAgreement.h"
#include "plan/ProductIniReader.h"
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

    const ProductIniReader reader(ini);
    QStringList placed;
    for (const ProductIniReader::Entry& key : reader.getWritten())
        placed << (key.topLevel ? QStringLiteral("top") : reader.section(key)) + "|" + key.name;
    QCOMPARE(placed, keys);
}

// Values as the settings reader decodes them, and the order it lists keys
// in: one sound manifest line and the odd ones the rules allow.
void TestProductIniNames::values_data()
{
    QTest::addColumn<QByteArray>("ini");
    // "key=value" for each listed key, in order; "!" after the value for a
    // list, "@" for a stored object.
    QTest::addColumn<QStringList>("values");

    // clang-format off
    QTest::newRow("a manifest line") << QByteArray("[client]\nlib/a.dylib=0123456789abcdef0123456789abcdef::120\n") << QStringList{"lib/a.dylib=0123456789abcdef0123456789abcdef::120"};
    QTest::newRow("sorted, the last of a key kept") << QByteArray("[delete]\nz=\n[client]\nb=2\na=1\nb=3\n[client]\nb=4\n") << QStringList{"a=1", "b=4", "z="};
    QTest::newRow("sections by name, not by full key") << QByteArray("[a-b]\ny=2\n[a]\nx=1\n") << QStringList{"x=1", "y=2"};
    QTest::newRow("blanks around, quotes keep them") << QByteArray("[c]\na=  x y  \nb=\"  x \"  \nc= \"x\" y \n") << QStringList{"a=x y", "b=  x ", "c=xy "};
    QTest::newRow("escapes; an escaped line break joins the next line") << QByteArray("[c]\na=\\x41\\101\\n\\q\\\"\nb=x\\x20\nc=x \\\nd=\\xzz\n") << QStringList{"a=AA\n\"", "b=x ", "c=x d=zz"};
    QTest::newRow("a list reads as empty text") << QByteArray("[c]\na=x,y\nb=\"x,y\"\n") << QStringList{"a=!", "b=x,y"};
    QTest::newRow("stored objects, once unescaped") << QByteArray("[c]\na=\\x40Variant(x)\nb=x, \\100y\nc=a@b\n") << QStringList{"a=@Variant(x)@", "b=@", "c=a@b"};
    QTest::newRow("UTF-8 split by a quote") << QByteArray("[c]\na=\xc3\"\"\xa9\n") << QStringList{QString::fromUtf8("a=\xc3\xa9")};
    QTest::newRow("a value over lines") << QByteArray("[c]\na=\"x\ny\"\nb=x\\\ny\n") << QStringList{"a=x\ny", "b=xy"};
    // clang-format on
}

void TestProductIniNames::values()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, values);

    const ProductIniReader reader(ini);
    QStringList read;
    for (qsizetype i = 0; i < reader.getListed().size(); ++i) {
        ProductIniReader::ValueKind kind = ProductIniReader::Text;
        const QString value = reader.value(reader.listedAt(i), &kind);
        read << reader.listedAt(i).name + "=" + value +
                    (kind == ProductIniReader::List           ? "!"
                     : kind == ProductIniReader::StoredObject ? "@"
                                                              : "");
    }
    QCOMPARE(read, values);
}

// The reader must read as the settings reader does, with which the
// publisher writes: files made of the pieces either treats specially must
// read alike, keys, order and values.
void TestProductIniNames::readsAsTheSettingsReader()
{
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
                                  "\xc3",
                                  "\xbc",
                                  "\xef\xbb\xbf",
                                  "\xff",
                                  "general",
                                  "%General",
                                  "delete",
                                  " = ",
                                  ",",
                                  "\\x4",
                                  "\\x",
                                  "\\101",
                                  "\\7",
                                  "\\n",
                                  "\\\n",
                                  "@",
                                  "\n[c]\n",
                                  "\n[General]\n",
                                  "\n[d/e]\n",
                                  "\n[c-d]\n",
                                  "\n[delete]\n"};
    const int pieceCount = int(sizeof(pieces) / sizeof(*pieces));
    QRandomGenerator random(20240611);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Lines of sections as well, with values made of the pieces values
    // treat specially.
    const char* const valuePieces[] = {"a",     " ",     "\t",   "\"",   ",",   "\\x41", "\\x4",
                                       "\\x",   "\\101", "\\7",  "\\n",  "\\q", "\\",    "\\\n",
                                       "\xc3",  "\xbc",  "::",   "@",    "x@",  ";",     "=",
                                       "\\x20", "\\40",  "\\\"", "\r\n", "%41"};
    const int valuePieceCount = int(sizeof(valuePieces) / sizeof(*valuePieces));
    for (int i = 0; i < 6000; ++i) {
        QByteArray data;
        if (i % 2) {
            data = "[c]\n";
            for (int line = random.bounded(1, 6); line > 0; --line) {
                data += QByteArray(1, char('a' + random.bounded(4))) + "=";
                for (int j = random.bounded(0, 8); j > 0; --j)
                    data += valuePieces[random.bounded(valuePieceCount)];
                data += "\n";
            }
        }
        const int length = random.bounded(i % 2 ? 0 : 1, 40);
        for (int j = 0; j < length; ++j)
            data += pieces[random.bounded(pieceCount)];
        const QString difference =
            settingsreader::difference(data, dir.filePath(QString::number(i) + ".ini"));
        QVERIFY2(difference.isEmpty(),
                 qPrintable(difference + " in " + data.toPercentEncoding().constData()));
    }
}
