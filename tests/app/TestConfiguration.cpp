#include "TestConfiguration.h"
#include "EnumNames.h"
#include "TreeBuilder.h"

#include "UdpResponder.h"
#include "app/Configuration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");
// For queries that are answered, so the wait is never used up; it is only
// long enough not to miss an answer on a busy machine.
constexpr int answerWaitMs = 3000;
// Waited in full by the one query that gets no answer.
constexpr int noReplyWaitMs = 300;
// The fields are the stable, beta and alpha versions in that order. Without an update.ini the
// channel is stable, so a client version of 21 in the tables below means that the value came from
// this reply and not from an argument.
const QByteArray serverReply = "21,22,23";

// The index of a session directory is appended directly to this text. The temp path is asked for
// at each call and not kept, since it depends on TMPDIR, which one test below changes for a while.
QString sessionPrefix()
{
    return QDir::tempPath() + QLatin1Char('/') + Configuration::getSessionDirPrefix();
}

// The fatal texts a configuration emitted, in order.
QStringList fatalTexts(const QSignalSpy& spy)
{
    // A QSignalSpy is a list of emissions, each one a list of the signal's arguments; the text is
    // the first argument of fatalError.
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

// An empty text stands for no signal at all, not for a signal with an empty text. The two differ
// in the comparison: an empty list against a list holding one empty string.
QStringList expectedFatal(const QString& text)
{
    return text.isEmpty() ? QStringList() : QStringList{text};
}

} // namespace

void TestConfiguration::init()
{
    // A fresh installation root per test, so no update.ini leaks between
    // tests and the real one next to the build is never read.
    root = std::make_unique<QTemporaryDir>();
    // QVERIFY returns from init when it fails, so the override below is never set to a directory
    // that could not be made.
    QVERIFY(root->isValid());
    Configuration::setAppRootPathOverride(root->path());
}

// Runs after failed and skipped rows too, so the tests can return early without tidying up. What
// they place in the temp directory must therefore be named as the argument file or start with the
// session prefix, or it stays there.
void TestConfiguration::cleanup()
{
    // The override is static and outlives the test, so it is taken back before the directory it
    // points to is deleted by the reset below.
    Configuration::setAppRootPathOverride(QString());
    root.reset();

    const QDir temp(QDir::tempPath());
    // QDir::System is needed to list FIFOs and dangling symbolic links, and tests below leave
    // both. Without it they would survive and occupy the names that the next row expects to be
    // free.
    const QFileInfoList entries =
        temp.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name != QLatin1String("kvrclientupdateargs") &&
            !name.startsWith(Configuration::getSessionDirPrefix()))
            continue;
        // isDir() follows links, so a link to a directory needs the second condition. Removing
        // recursively through it would empty the link's target; QFile::remove takes away just the
        // link itself.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// Must be called before the Configuration under test reads its settings. The file goes to the root
// that init made the override, which is where update.ini is looked for.
void TestConfiguration::writeSettings(const QByteArray& content)
{
    QVERIFY(treebuilder::writeFileAt(root->filePath(QStringLiteral("update.ini")), content));
}

// ---- Command line ----

void TestConfiguration::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("startMode");
    QTest::addColumn<QString>("updateType");
    QTest::addColumn<int>("clientVersion");
    QTest::addColumn<QString>("fatal");
    QTest::addColumn<bool>("serverAsked");

    const QString prog = QStringLiteral("/x/update");
    const QString builtIn = QStringLiteral("client_macosx");
    const QString missing = QStringLiteral("--nouser option is missing");

    // clang-format off
    QTest::newRow("no arguments") << QStringList{prog} << true << int(Configuration::StartManual) << builtIn << 21 << QString() << true;
    QTest::newRow("--nouser") << QStringList{prog, "--nouser"} << true << int(Configuration::StartAutomatic) << builtIn << 21 << QString() << true;
    QTest::newRow("-nouser") << QStringList{prog, "-nouser"} << false << 0 << QString() << 0 << missing << false;
    QTest::newRow("--NOUSER") << QStringList{prog, "--NOUSER"} << false << 0 << QString() << 0 << missing << false;
    QTest::newRow("--nouser with a space") << QStringList{prog, "--nouser "} << false << 0 << QString() << 0 << missing << false;
    QTest::newRow("type and version") << QStringList{prog, "client_macosx", "12"} << true << int(Configuration::StartManual) << builtIn << 12 << QString() << false;
    QTest::newRow("any type text") << QStringList{prog, " my type ", "12"} << true << int(Configuration::StartManual) << " my type " << 12 << QString() << false;
    QTest::newRow("version with spaces") << QStringList{prog, "client_macosx", " 12 "} << true << int(Configuration::StartManual) << builtIn << 12 << QString() << false;
    QTest::newRow("negative version") << QStringList{prog, "t", "-5"} << false << 0 << "t" << 0 << "Invalid version nr (-5)" << false;
    QTest::newRow("smallest version") << QStringList{prog, "t", "-2147483648"} << false << 0 << "t" << 0 << "Invalid version nr (-2147483648)" << false;
    QTest::newRow("version 0") << QStringList{prog, "t", "0"} << false << 0 << "t" << 0 << "Invalid version nr (0)" << false;
    QTest::newRow("version 1") << QStringList{prog, "t", "+1"} << true << int(Configuration::StartManual) << "t" << 1 << QString() << false;
    QTest::newRow("dotted version") << QStringList{prog, "t", "3.0.1"} << false << 0 << "t" << 0 << "Invalid version nr (3.0.1)" << false;
    QTest::newRow("version out of range") << QStringList{prog, "t", "2147483648"} << false << 0 << "t" << 0 << "Invalid version nr (2147483648)" << false;
    QTest::newRow("empty version") << QStringList{prog, "t", ""} << false << 0 << "t" << 0 << "Invalid version nr ()" << false;
    QTest::newRow("version with letters") << QStringList{prog, "t", " 1a "} << false << 0 << "t" << 0 << "Invalid version nr ( 1a )" << false;
    // clang-format on
    const QString badType = QStringLiteral("Invalid client type (%1)");
    const QString nul = QStringLiteral("client") + QChar(0) + QStringLiteral("x");
    // clang-format off
    QTest::newRow("empty type") << QStringList{prog, "", "12"} << false << 0 << QString() << 0 << badType.arg("") << false;
    QTest::newRow("type with a slash") << QStringList{prog, "a/b", "12"} << false << 0 << QString() << 0 << badType.arg("a/b") << false;
    QTest::newRow("type leaving the session dir") << QStringList{prog, "../../../etc/x", "12"} << false << 0 << QString() << 0 << badType.arg("../../../etc/x") << false;
    QTest::newRow("absolute type") << QStringList{prog, "/etc/x", "12"} << false << 0 << QString() << 0 << badType.arg("/etc/x") << false;
    QTest::newRow("type with a backslash") << QStringList{prog, "a\\b", "12"} << false << 0 << QString() << 0 << badType.arg("a\\b") << false;
    QTest::newRow("type ..") << QStringList{prog, "..", "12"} << false << 0 << QString() << 0 << badType.arg("..") << false;
    QTest::newRow("type with .. inside") << QStringList{prog, "client..x", "12"} << false << 0 << QString() << 0 << badType.arg("client..x") << false;
    QTest::newRow("type with an escape") << QStringList{prog, "client\x1b[0m", "12"} << false << 0 << QString() << 0 << badType.arg("client\x1b[0m") << false;
    QTest::newRow("type with a tab") << QStringList{prog, "client\tx", "12"} << false << 0 << QString() << 0 << badType.arg("client\tx") << false;
    QTest::newRow("type with DEL") << QStringList{prog, "client\x7f", "12"} << false << 0 << QString() << 0 << badType.arg("client\x7f") << false;
    QTest::newRow("type with NUL") << QStringList{prog, nul, "12"} << false << 0 << QString() << 0 << badType.arg(nul) << false;
    QTest::newRow("bad type before bad version") << QStringList{prog, "a/b", "x"} << false << 0 << QString() << 0 << badType.arg("a/b") << false;
    QTest::newRow("dotted type") << QStringList{prog, "client.beta", "12"} << true << int(Configuration::StartManual) << "client.beta" << 12 << QString() << false;
    QTest::newRow("--nouser and a bad type") << QStringList{prog, "--nouser", "../x", "7"} << false << 0 << builtIn << 21 << badType.arg("../x") << true;
    // clang-format on
    // clang-format off
    QTest::newRow("--nouser, type and version") << QStringList{prog, "--nouser", "client_other", "7"} << true << int(Configuration::StartAutomatic) << "client_other" << 7 << QString() << true;
    QTest::newRow("--nouser, type and x12") << QStringList{prog, "--nouser", "client_macosx", "x12"} << false << 0 << builtIn << 21 << "Invalid version nr (x12)" << true;
    QTest::newRow("three arguments without --nouser") << QStringList{prog, "nouser", "client_macosx", "7"} << false << 0 << QString() << 0 << missing << false;
    QTest::newRow("five arguments") << QStringList{prog, "--nouser", "a", "7", "b", "c"} << true << int(Configuration::StartManual) << builtIn << 21 << QString() << true;
    // clang-format on
}

void TestConfiguration::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(int, startMode);
    QFETCH(QString, updateType);
    QFETCH(int, clientVersion);
    QFETCH(QString, fatal);
    QFETCH(bool, serverAsked);

    // One reply is enough, because a successful parse sends at most one query. The second entry,
    // std::nullopt, carries no reply text.
    UdpResponder server({serverReply, std::nullopt});
    QVERIFY(server.isListening());
    Configuration config(loopback, server.port(), answerWaitMs);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);

    // Parsing waits for the server's answer before it returns, so the signals, the request count
    // and the fields can be compared straight afterwards without running an event loop here.
    QCOMPARE(config.parseCommandLineOptions(arguments), ok);
    QCOMPARE(fatalTexts(fatalSpy), expectedFatal(fatal));
    QCOMPARE(server.requestCount(), serverAsked ? 1 : 0);
    QCOMPARE(config.updateType, updateType);
    QCOMPARE(config.clientVersion, clientVersion);
    if (ok)
        QCOMPARE(int(config.startMode), startMode);
}

void TestConfiguration::defaultsPerChannel_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("clientVersion");
    QTest::addColumn<QString>("fatal");
    QTest::addColumn<bool>("serverAsked");

    const QStringList none{QStringLiteral("/x/update")};
    const QByteArray beta = "[Channel]\nbeta=true\n";
    const QByteArray alpha = "[Channel]\nalpha=http://alpha.example/\n";
    const QByteArray alphaRevno = alpha + "alphaRevno=1234\n";

    // clang-format off
    QTest::newRow("stable") << QByteArray() << QByteArray("12,13,1400") << none << true << 12 << QString() << true;
    QTest::newRow("beta") << beta << QByteArray("12,13,1400") << none << true << 13 << QString() << true;
    QTest::newRow("alpha") << alpha << QByteArray("12,13,1400") << none << true << 1400 << QString() << true;
    QTest::newRow("alpha revision, no query") << alphaRevno << QByteArray("12,13,1400") << none << true << 1234 << QString() << false;
    QTest::newRow("alpha revision, --nouser with version") << alphaRevno << QByteArray("12,13,1400") << QStringList{"/x/update", "--nouser", "client_macosx", "77"} << true << 77 << QString() << false;
    QTest::newRow("beta field missing") << beta << QByteArray("12") << none << false << 0 << "The update server sent no version for the beta channel" << true;
    QTest::newRow("empty reply") << QByteArray() << QByteArray("") << none << false << 0 << "The update server sent no version for the stable channel" << true;
    QTest::newRow("alpha field missing") << alpha << QByteArray("12,13") << none << false << 0 << "The update server sent no version for the alpha channel" << true;
    QTest::newRow("server version not a number") << QByteArray() << QByteArray("abc,13") << none << false << 0 << "Update server returned invalid version nr (abc)" << true;
    QTest::newRow("server version 0") << QByteArray() << QByteArray("0,13") << none << false << 0 << "Update server returned invalid version nr (0)" << true;
    QTest::newRow("server version negative") << QByteArray() << QByteArray("-4,13") << none << false << 0 << "Update server returned invalid version nr (-4)" << true;
    // clang-format on
}

void TestConfiguration::defaultsPerChannel()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(int, clientVersion);
    QFETCH(QString, fatal);
    QFETCH(bool, serverAsked);

    // An empty text means that no update.ini is written at all, which leaves the stable channel.
    if (!settings.isEmpty())
        writeSettings(settings);
    UdpResponder server({reply, std::nullopt});
    QVERIFY(server.isListening());
    Configuration config(loopback, server.port(), answerWaitMs);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);

    QCOMPARE(config.parseCommandLineOptions(arguments), ok);
    QCOMPARE(fatalTexts(fatalSpy), expectedFatal(fatal));
    QCOMPARE(server.requestCount(), serverAsked ? 1 : 0);
    QCOMPARE(config.clientVersion, clientVersion);
    // The row with four entries names its own type in the third one; the other rows have to end up
    // with the built-in type.
    if (ok)
        QCOMPARE(config.updateType,
                 arguments.size() == 4 ? arguments.at(2) : Configuration::getUpdateType());
}

// The lists begin with an empty entry in the place of the program name. Index is the position of
// the type, and the version is expected one place after it.
void TestConfiguration::clientTypeVersionGuards_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("fatal");

    // clang-format off
    QTest::newRow("index past the end") << QStringList{"", "t"} << 2 << QStringLiteral("No client type specified");
    QTest::newRow("negative index") << QStringList{"", "t", "1"} << -1 << QStringLiteral("No client type specified");
    // Index 1 is the last entry, so the type is there but index 2 for the version is past the end.
    // The guard has to stop before reading it.
    QTest::newRow("no version after the type") << QStringList{"", "t"} << 1 << QStringLiteral("No client version specified");
    // clang-format on
}

void TestConfiguration::clientTypeVersionGuards()
{
    QFETCH(QStringList, list);
    QFETCH(int, index);
    QFETCH(QString, fatal);

    // No responder is started, as these checks must fail before the network is needed. The exact
    // comparison below allows one fatal text, so a second one from an unanswered query would show
    // up.
    Configuration config(loopback, 9, answerWaitMs);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);
    QVERIFY(!config.getClientTypeVersion(list, index));
    QCOMPARE(fatalTexts(fatalSpy), QStringList{fatal});
}

// ---- Argument file ----

void TestConfiguration::argumentFileContent_data()
{
    // Expected lists start with an empty entry where a command line has the program name, so the
    // file's arguments sit at the same indexes as real ones.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    const QStringList threeLines{"", "--nouser", "client_macosx", "7"};
    // clang-format off
    QTest::newRow("three lines") << QByteArray("--nouser\nclient_macosx\n7\n") << threeLines;
    QTest::newRow("no final newline") << QByteArray("--nouser\nclient_macosx\n7") << threeLines;
    QTest::newRow("CRLF lines") << QByteArray("--nouser\r\nclient_macosx\r\n7\r\n") << threeLines;
    // Carriage returns vanish wherever they stand, not just before a newline: \"a\rb\" becomes
    // \"ab\", and the line holding nothing but a carriage return becomes blank and is dropped.
    QTest::newRow("every CR dropped") << QByteArray("a\rb\r\n\r\n") << QStringList{"", "ab"};
    QTest::newRow("blank lines dropped") << QByteArray("\n\n--nouser\n\n\nclient_macosx\n7\n\n") << threeLines;
    QTest::newRow("spaces kept") << QByteArray("  t  \n 12 \n") << QStringList{"", "  t  ", " 12 "};
    // A readable file without arguments still gives the one empty entry. A list with no entries at
    // all is the result for a file that is refused, as the test for untrusted files shows.
    QTest::newRow("empty file") << QByteArray() << QStringList{""};
    QTest::newRow("only newlines") << QByteArray("\n\n\n") << QStringList{""};
    // The length is passed because the text starts with a NUL and would otherwise be taken as
    // empty: one NUL, eight characters and a newline make 10 bytes.
    QTest::newRow("first byte NUL") << QByteArray("\0--nouser\n", 10) << QStringList{""};
    // The text before the NUL still counts as a line although no newline ends it, so \"client\" is
    // kept; \"macosx\" and the 7 after the NUL are not read as arguments.
    QTest::newRow("NUL ends the arguments") << QByteArray("--nouser\nclient\0macosx\n7\n", 25) << QStringList{"", "--nouser", "client"};
    // The literal is split before the e because a hexadecimal escape takes in all the hex digits
    // that follow it, and e is one.
    QTest::newRow("UTF-8 text") << QByteArray("gr\xc3\xbc\xc3\x9f" "e\n") << QStringList{"", QString::fromUtf8("gr\xc3\xbc\xc3\x9f" "e")};
    // clang-format on
    const QByteArray arbitrary("\xff\x01\x7f\x80 \t\n\x1b[0m\n", 11);
    // clang-format off
    QTest::newRow("arbitrary bytes") << arbitrary << QStringList{"", QString::fromLocal8Bit("\xff\x01\x7f\x80 \t"), QString::fromLocal8Bit("\x1b[0m")};
    // clang-format on

    // Lines and the NUL fall well past any read chunk.
    QByteArray large(300000, '\n');
    // After 300000 newlines this line takes 10 bytes, then come 200000 more newlines and 15 bytes
    // of text, which puts the NUL at offset 500025. The two megabytes after it must not reach the
    // result, which equals that of the small file with three lines.
    large += "--nouser\r\n";
    large += QByteArray(200000, '\n');
    large += "client_macosx\n7";
    large += '\0';
    large += QByteArray(2 * 1024 * 1024, 'x');
    QTest::newRow("large, NUL far in") << large << threeLines;

    QByteArray manyLines;
    // Starts with the entry for the program name, so the finished list has 100001 entries for
    // 100000 lines.
    QStringList manyExpected{""};
    for (int i = 0; i < 100000; ++i) {
        manyLines += "line" + QByteArray::number(i) + '\n';
        manyExpected << QStringLiteral("line%1").arg(i);
    }
    QTest::newRow("large, many lines") << manyLines << manyExpected;
}

void TestConfiguration::argumentFileContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    // The name is spelled out here and in cleanup. If the program's name for the file changed,
    // this check would fail, and cleanup would no longer find the file to remove it.
    QCOMPARE(Configuration::getTempArgsFileName(),
             QDir::tempPath() + QStringLiteral("/kvrclientupdateargs"));
    QVERIFY(treebuilder::writeFileAt(Configuration::getTempArgsFileName(), content));
    QCOMPARE(Configuration::checkTempArgs(), expected);
}

void TestConfiguration::argumentFileAtStartup_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("startMode");
    QTest::addColumn<QString>("updateType");
    QTest::addColumn<int>("clientVersion");
    QTest::addColumn<bool>("serverAsked");

    const QStringList none{QStringLiteral("/x/update")};
    // clang-format off
    QTest::newRow("no file") << QByteArray() << none << int(Configuration::StartManual) << "client_macosx" << 21 << true;
    // The same as the command line --nouser client_macosx 7.
    QTest::newRow("--nouser, type and version") << QByteArray("--nouser\nclient_macosx\n7\n") << none << int(Configuration::StartAutomatic) << "client_macosx" << 7 << true;
    // The file follows the rules of the command line: type and version without --nouser mean a
    // manual start and no query.
    QTest::newRow("type and version") << QByteArray("client_other\n8\n") << none << int(Configuration::StartManual) << "client_other" << 8 << false;
    // A file that yields no arguments counts as no file, so the defaults apply. The length 16 is
    // the NUL, twelve letters, a newline, the digit and a newline.
    QTest::newRow("first byte NUL") << QByteArray("\0client_other\n8\n", 16) << none << int(Configuration::StartManual) << "client_macosx" << 21 << true;
    QTest::newRow("only newlines") << QByteArray("\n\n") << none << int(Configuration::StartManual) << "client_macosx" << 21 << true;
    // The file is consulted only when the command line has nothing but the program name. Here the
    // switch was given, so client_other and 8 from the file must not appear.
    QTest::newRow("ignored when the command line has --nouser") << QByteArray("client_other\n8\n") << QStringList{none.first(), "--nouser"} << int(Configuration::StartAutomatic) << "client_macosx" << 21 << true;
    QTest::newRow("ignored when the command line has type and version") << QByteArray("--nouser\n") << QStringList{none.first(), "t", "5"} << int(Configuration::StartManual) << "t" << 5 << false;
    // clang-format on
}

void TestConfiguration::argumentFileAtStartup()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, arguments);
    QFETCH(int, startMode);
    QFETCH(QString, updateType);
    QFETCH(int, clientVersion);
    QFETCH(bool, serverAsked);

    // A null content means that no file is made, which is not the same as an empty one. The last
    // check of this test relies on the same distinction.
    if (!content.isNull())
        QVERIFY(treebuilder::writeFileAt(Configuration::getTempArgsFileName(), content));
    UdpResponder server({serverReply, std::nullopt});
    QVERIFY(server.isListening());
    Configuration config(loopback, server.port(), answerWaitMs);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);

    QVERIFY(config.parseCommandLineOptions(arguments));
    QCOMPARE(fatalSpy.count(), 0);
    QCOMPARE(int(config.startMode), startMode);
    QCOMPARE(config.updateType, updateType);
    QCOMPARE(config.clientVersion, clientVersion);
    QCOMPARE(server.requestCount(), serverAsked ? 1 : 0);
    // Only read, never removed at start-up.
    QCOMPARE(QFileInfo::exists(Configuration::getTempArgsFileName()), !content.isNull());
}

// The file variants carry arguments that would be valid, client_other and 8, so accepting one by
// mistake shows up as a wrong type and version, not as a parsing error.
void TestConfiguration::untrustedArgumentFileIsAbsent_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("owned by another user") << QStringLiteral("foreign");
    QTest::newRow("symbolic link to an own file") << QStringLiteral("symlink");
    QTest::newRow("FIFO without a writer") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("directory");
}

void TestConfiguration::untrustedArgumentFileIsAbsent()
{
    QFETCH(QString, kind);

    const QString path = Configuration::getTempArgsFileName();
    const QByteArray nativePath = QFile::encodeName(path);
    const QByteArray arguments = "client_other\n8\n";
    if (kind == QLatin1String("foreign")) {
        // Root can read the file whoever owns it, so a refusal in this case comes from the
        // ownership check and not from a failed open.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(treebuilder::writeFileAt(path, arguments));
        QCOMPARE(::chown(nativePath.constData(), 65534, 65534), 0);
    } else if (kind == QLatin1String("symlink")) {
        // The target is an own file with valid content, which leaves the link itself as the only
        // reason for a refusal.
        const QString target = root->filePath(QStringLiteral("args"));
        QVERIFY(treebuilder::writeFileAt(target, arguments));
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(path));
    }

    // A FIFO would block a plain open for good; the guard only turns such a
    // hang into a failure by supplying the missing writer.
    std::future<QStringList> read =
        std::async(std::launch::async, [] { return Configuration::checkTempArgs(); });
    // The read runs in its own thread so that this wait can time out. A direct call that blocked
    // on the FIFO would hang the whole test run.
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Opening a FIFO for writing with O_NONBLOCK succeeds only while a reader has it open or
        // is waiting to, and otherwise fails at once. Closing the writer again gives the reader an
        // end of file, so its thread can finish.
        const int writer = ::open(nativePath.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        // The thread has to end before this function returns, because the destructor of a future
        // from std::async waits for it as well.
        read.wait();
        QFAIL("reading the argument file blocked");
    }
    // No entries at all, not even the empty one for the program name: this marks a refused file,
    // as opposed to an empty one.
    QCOMPARE(read.get(), QStringList());

    // At start-up it is as if there were no file at all.
    UdpResponder server({serverReply, std::nullopt});
    QVERIFY(server.isListening());
    Configuration config(loopback, server.port(), answerWaitMs);
    QVERIFY(config.parseCommandLineOptions({QStringLiteral("/x/update")}));
    QCOMPARE(config.updateType, QStringLiteral("client_macosx"));
    QCOMPARE(config.clientVersion, 21);
}

// ---- Session directory ----

void TestConfiguration::createTempDir_data()
{
    // The words in this column describe the names in order, the first for index 0. A word that is
    // none of the known kinds, such as the dash, leaves its index free.
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("expectedIndex");

    QTest::newRow("nothing there") << QString() << 0;
    QTest::newRow("directories 0 to 4") << QStringLiteral("dir dir dir dir dir") << 5;
    QTest::newRow("plain file at 0") << QStringLiteral("file") << 1;
    // Indexes 0 and 2 are taken, so the lowest free one, 1, is used and not the one after the
    // highest.
    QTest::newRow("gap after 0") << QStringLiteral("dir - dir") << 1;
    QTest::newRow("symbolic link to a directory at 0") << QStringLiteral("link") << 1;
    // A link with no target makes exists() report false, yet its name is taken all the same and
    // has to be passed over.
    QTest::newRow("dangling symbolic link at 0") << QStringLiteral("dangling") << 1;
}

void TestConfiguration::createTempDir()
{
    QFETCH(QString, existing);
    QFETCH(int, expectedIndex);

    const QString prefix = sessionPrefix();
    const QString linkTarget = root->filePath(QStringLiteral("elsewhere"));
    // An empty description splits into no words, so nothing is prepared and index 0 is free.
    const QStringList kinds = existing.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < kinds.size(); ++i) {
        const QString name = prefix + QString::number(i);
        const QString& kind = kinds.at(i);
        if (kind == QLatin1String("dir"))
            QVERIFY(QDir().mkdir(name));
        else if (kind == QLatin1String("file"))
            QVERIFY(treebuilder::writeFileAt(name, "x"));
        else if (kind == QLatin1String("link"))
            QVERIFY(QDir().mkdir(linkTarget) && QFile::link(linkTarget, name));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(linkTarget, name));
    }

    Configuration config;
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);
    // A umask that takes the owner's bits away must not leave an unusable
    // directory behind.
    const mode_t previousMask = ::umask(0277);
    // The umask belongs to the whole process, so it is restored before the first check. A failing
    // QVERIFY would return at once and leave the later tests creating files they cannot write.
    const bool created = config.createTempDir();
    ::umask(previousMask);

    QVERIFY(created);
    QCOMPARE(fatalSpy.count(), 0);
    QCOMPARE(config.tempDir, prefix + QString::number(expectedIndex));
    struct stat status;
    // lstat does not follow links, so a link to a directory at this name would be seen as a link
    // and fail the check below.
    QCOMPARE(::lstat(QFile::encodeName(config.tempDir).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    // Creating a directory with mode 0700 under the umask 0277 gives 0500, without write
    // permission for the owner. Expecting exactly 0700 shows that the mode does not depend on the
    // umask.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    QCOMPARE(status.st_uid, ::geteuid());
    // Nothing was created through a planted link.
    if (existing == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(linkTarget));
    // The link's target does exist in this row, so the sign of following it would be something new
    // inside, not the directory itself.
    if (existing == QLatin1String("link"))
        QVERIFY(QDir(linkTarget).isEmpty());
}

void TestConfiguration::createTempDirGivesUpAfterAllNames()
{
    const QString prefix = sessionPrefix();
    // Takes indexes 0 to 999, all the names that are tried. The check for 1000 at the end confirms
    // that the search stops there and does not go on to the next number.
    for (int i = 0; i < 1000; ++i)
        QVERIFY(treebuilder::writeFileAt(prefix + QString::number(i), QByteArray()));

    Configuration config;
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);
    QVERIFY(!config.createTempDir());
    QCOMPARE(fatalTexts(fatalSpy), QStringList{"Unable to create temp directory."});
    QCOMPARE(config.tempDir, QString());
    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("1000")));
}

void TestConfiguration::createTempDirWithoutTempPath()
{
    // The system temporary directory is only known when it exists.
    const QByteArray previous = qgetenv("TMPDIR");
    // The directory named here is never made, so the temp path comes back empty for as long as the
    // variable holds this value.
    qputenv("TMPDIR", QFile::encodeName(root->filePath(QStringLiteral("missing"))));
    const QString tempPath = QDir::tempPath();
    Configuration config;
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);
    const bool created = config.createTempDir();
    // Restored before any check can return early, since cleanup needs the real temp path to find
    // what to delete. The results were stored in variables for that reason and are compared only
    // now.
    qputenv("TMPDIR", previous);

    QCOMPARE(tempPath, QString());
    QVERIFY(!created);
    QCOMPARE(fatalTexts(fatalSpy), QStringList{"Unable to get temp directory."});
    QCOMPARE(config.tempDir, QString());
}

// A given directory is taken over by name alone: it is neither created nor checked for existence.
// An empty name asks for a new session directory, which gets index 0 because cleanup removed those
// of earlier tests.
void TestConfiguration::initalizeStart()
{
    Configuration config;
    const QString resumed = root->filePath(QStringLiteral("not-created"));
    QVERIFY(config.initalizeStart(resumed));
    QCOMPARE(config.tempDir, resumed);
    QVERIFY(!QFileInfo::exists(resumed));

    Configuration fresh;
    QVERIFY(fresh.initalizeStart(QString()));
    QCOMPARE(fresh.tempDir, sessionPrefix() + QStringLiteral("0"));
    QVERIFY(QFileInfo(fresh.tempDir).isDir());
}

// ---- Local settings file ----

void TestConfiguration::settings_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no update.ini
    QTest::addColumn<UpdateChannel>("channel");
    QTest::addColumn<int>("clientVersion");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<int>("streams");

    // Constants of the type UpdateChannel give the rows exactly the type of the column; Qt Test
    // refuses data whose type differs from it.
    const UpdateChannel stable = StableChannel;
    const UpdateChannel beta = BetaChannel;
    const UpdateChannel alpha = AlphaChannel;
    const QByteArray alphaUrl = "[Channel]\nalpha=http://alpha.example/\n";

    // clang-format off
    QTest::newRow("no file") << QByteArray() << stable << 0 << QString() << 6;
    QTest::newRow("alpha with revision") << alphaUrl + "alphaRevno=1234\n" << alpha << 1234 << QString() << 6;
    QTest::newRow("alpha without revision") << alphaUrl << alpha << 0 << QString() << 6;
    // An unreadable revision costs only the revision. The channel stays alpha and the version is
    // 0, the same as with no revision given.
    QTest::newRow("alpha with revision not a number") << alphaUrl + "alphaRevno=abc\n" << alpha << 0 << QString() << 6;
    QTest::newRow("alpha wins over beta") << alphaUrl + "beta=true\n" << alpha << 0 << QString() << 6;
    // The revision has a meaning only together with an alpha address; on the stable channel it is
    // ignored.
    QTest::newRow("revision without alpha") << QByteArray("[Channel]\nalphaRevno=1234\n") << stable << 0 << QString() << 6;
    // An alpha key with an empty value does not select the alpha channel.
    QTest::newRow("beta=false") << QByteArray("[Channel]\nbeta=false\nalpha=\n") << stable << 0 << QString() << 6;
    QTest::newRow("beta=FALSE") << QByteArray("[Channel]\nbeta=FALSE\n") << stable << 0 << QString() << 6;
    QTest::newRow("beta=0") << QByteArray("[Channel]\nbeta=0\n") << stable << 0 << QString() << 6;
    QTest::newRow("beta empty") << QByteArray("[Channel]\nbeta=\n") << stable << 0 << QString() << 6;
    QTest::newRow("beta=1") << QByteArray("[Channel]\nbeta=1\n") << beta << 0 << QString() << 6;
    // Anything other than empty, 0 or false in these rows turns beta on, and the word false is
    // recognised in capitals too.
    QTest::newRow("beta=yes") << QByteArray("[Channel]\nbeta=yes\n") << beta << 0 << QString() << 6;
    QTest::newRow("group names are case-sensitive") << QByteArray("[channel]\nbeta=true\n[Update]\nstreams=20\n") << stable << 0 << QString() << 6;
    QTest::newRow("keys are case-sensitive") << QByteArray("[Channel]\nBeta=true\n[update]\nStreams=20\n") << stable << 0 << QString() << 6;
    // Fewer than one stream is not accepted: zero, negative numbers and text that is no number all
    // lead to the default of 6.
    QTest::newRow("streams=0") << QByteArray("[update]\nstreams=0\n") << stable << 0 << QString() << 6;
    QTest::newRow("streams=-3") << QByteArray("[update]\nstreams=-3\n") << stable << 0 << QString() << 6;
    QTest::newRow("streams=abc") << QByteArray("[update]\nstreams=abc\n") << stable << 0 << QString() << 6;
    QTest::newRow("streams=20") << QByteArray("[update]\nstreams=20\n") << stable << 0 << QString() << 20;
    QTest::newRow("proxy") << QByteArray("[update]\nproxy=http://proxy.example:3128\n") << stable << 0 << QStringLiteral("http://proxy.example:3128") << 6;
    // The length is given because of the NUL among the bytes; without it the text would end after
    // two. Unreadable content has to give the same values as no file.
    QTest::newRow("garbage bytes") << QByteArray("\xff\xfe\0\x01\x02 junk [[[ ===\n\x80\x81", 21) << stable << 0 << QString() << 6;
    QTest::newRow("broken lines") << QByteArray("[Channel\nalpha\n=http://x/\n[update]]\n=20\n") << stable << 0 << QString() << 6;
    // clang-format on
    // Numbers that do not fit an int are not numbers, however they would wrap.
    // clang-format off
    QTest::newRow("streams far out of range") << QByteArray("[update]\nstreams=99999999999\n") << stable << 0 << QString() << 6;
    // 4294967316 is 2^32 + 20, so cutting it down to 32 bits would give a plausible 20. The next
    // row reaches 20 from the negative side: -4294967276 + 2^32.
    QTest::newRow("streams wrapping to 20") << QByteArray("[update]\nstreams=4294967316\n") << stable << 0 << QString() << 6;
    QTest::newRow("streams wrapping from below") << QByteArray("[update]\nstreams=-4294967276\n") << stable << 0 << QString() << 6;
    QTest::newRow("streams signed") << QByteArray("[update]\nstreams=+20\n") << stable << 0 << QString() << 20;
    // The quotes keep the outer spaces as part of the value, so this tests that they are tolerated
    // around a number; a space between the digits is not.
    QTest::newRow("streams spaced") << QByteArray("[update]\nstreams=\" 20 \"\n") << stable << 0 << QString() << 20;
    QTest::newRow("streams with inner space") << QByteArray("[update]\nstreams=2 0\n") << stable << 0 << QString() << 6;
    // 0x14 would be 20, but only decimal digits are read, so the default applies.
    QTest::newRow("streams hexadecimal") << QByteArray("[update]\nstreams=0x14\n") << stable << 0 << QString() << 6;
    QTest::newRow("streams as a list") << QByteArray("[update]\nstreams=20,30\n") << stable << 0 << QString() << 6;
    // 4294967308 is 2^32 + 12 and would wrap to 12. The version has to be 0, as for a revision
    // that is no number.
    QTest::newRow("revision wrapping to 12") << alphaUrl + "alphaRevno=4294967308\n" << alpha << 0 << QString() << 6;
    QTest::newRow("revision just above int") << alphaUrl + "alphaRevno=2147483648\n" << alpha << 0 << QString() << 6;
    // The whole range of int is valid for a revision, negative numbers included, whereas a stream
    // count has to be positive.
    QTest::newRow("revision smallest int") << alphaUrl + "alphaRevno=-2147483648\n" << alpha << -2147483647 - 1 << QString() << 6;
    QTest::newRow("revision negative") << alphaUrl + "alphaRevno=-5\n" << alpha << -5 << QString() << 6;
    QTest::newRow("revision signed and spaced") << alphaUrl + "alphaRevno=\" +12 \"\n" << alpha << 12 << QString() << 6;
    QTest::newRow("revision with letters after") << alphaUrl + "alphaRevno=12a\n" << alpha << 0 << QString() << 6;
    // clang-format on
}

void TestConfiguration::settings()
{
    QFETCH(QByteArray, content);
    QFETCH(UpdateChannel, channel);
    QFETCH(int, clientVersion);
    QFETCH(QString, proxy);
    QFETCH(int, streams);

    if (!content.isNull())
        writeSettings(content);

    Configuration config;
    // Leftovers from an earlier reading must be replaced.
    config.updateChannel = AlphaChannel;
    // None of the rows expects 55 or the stale proxy, so a value that the two calls below fail to
    // reset is noticed even in the row without a file.
    config.clientVersion = 55;
    config.proxy = QStringLiteral("stale");
    config.getUpdateChannel();
    config.getProxyAndDownloadConcurrency();

    QCOMPARE(config.updateChannel, channel);
    QCOMPARE(config.clientVersion, clientVersion);
    QCOMPARE(config.proxy, proxy);
    QCOMPARE(config.downloadStreams, streams);
}

void TestConfiguration::isSpecialFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("special");

    QTest::newRow("update") << QStringLiteral("update") << true;
    QTest::newRow("last of the list") << QStringLiteral("libqtaccessiblewidgets.so") << true;
    QTest::newRow("capital U") << QStringLiteral("Update") << false;
    // The whole text is compared, with case, and no directory part is removed. A caller holding a
    // path has to pass just the file name to get a match.
    QTest::newRow("with a directory") << QStringLiteral("Contents/MacOS/update") << false;
    QTest::newRow("displaced copy") << QStringLiteral("_old_update") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestConfiguration::isSpecialFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, special);
    QCOMPARE(Configuration::isSpecialFileName(name), special);
}

// ---- Latest-version query ----

void TestConfiguration::latestVersionPerChannel_data()
{
    QTest::addColumn<QByteArray>("reply");
    // An int and not an UpdateChannel, so that a row can also carry 7, a value outside the known
    // channels.
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("stable") << QByteArray("12,13,1400") << int(StableChannel) << "12";
    QTest::newRow("beta") << QByteArray("12,13,1400") << int(BetaChannel) << "13";
    QTest::newRow("alpha") << QByteArray("12,13,1400") << int(AlphaChannel) << "1400";
    // Empty fields are removed before counting, so \"12,,1400\" has two fields and alpha, which
    // takes the third, finds none. Had the empty one been kept, the result would be 1400.
    QTest::newRow("empty field skipped, alpha") << QByteArray("12,,1400") << int(AlphaChannel) << QString();
    QTest::newRow("beta field missing") << QByteArray("12") << int(BetaChannel) << QString();
    QTest::newRow("unknown channel") << QByteArray("12,13,1400") << 7 << QString();
    // The field is returned untouched, spaces and letters included. Whether it is a number is
    // decided later, when parsing the command line turns it into the client version.
    QTest::newRow("field as sent") << QByteArray(" 4x ,5") << int(StableChannel) << " 4x ";
    // clang-format on
}

void TestConfiguration::latestVersionPerChannel()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, channel);
    QFETCH(QString, expected);

    UdpResponder server({reply, std::nullopt});
    QVERIFY(server.isListening());
    Configuration config(loopback, server.port(), answerWaitMs);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);

    bool answered = false;
    QCOMPARE(config.getLatestClientVersion(static_cast<UpdateChannel>(channel), &answered),
             expected);
    QVERIFY(answered);
    QCOMPARE(fatalSpy.count(), 0);
    QCOMPARE(server.requestCount(), 1);
}

// What a Configuration made without a wait of its own waits for the reply.
void TestConfiguration::versionQueryWaitDefaultsToFiveSeconds()
{
    QCOMPARE(Configuration::DefaultVersionQueryTimeoutMs, 5000);
}

void TestConfiguration::latestVersionWithoutReply()
{
    UdpResponder server({std::nullopt, std::nullopt});
    QVERIFY(server.isListening());
    Configuration config(loopback, server.port(), noReplyWaitMs);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);

    bool answered = true;
    QCOMPARE(config.getLatestClientVersion(StableChannel, &answered), QString());
    QVERIFY(!answered);
    QCOMPARE(fatalTexts(fatalSpy),
             QStringList{"Failed to query latest client\nversion from update server."});
    QCOMPARE(server.requestCount(), 1);
}

// A signal waiting to be delivered (a byte in the watcher's pipe) ends the
// wait for a server that never answers, without an error of its own.
void TestConfiguration::versionQueryEndsOnInterrupt()
{
    UdpResponder server({std::nullopt, std::nullopt});
    QVERIFY(server.isListening());
    // A wait far longer than any test may take.
    Configuration config(loopback, server.port(), 600000);
    QSignalSpy fatalSpy(&config, &Configuration::fatalError);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    QCOMPARE(::write(fds[1], "x", 1), ssize_t(1));
    config.setInterruptDescriptor(fds[0]);

    QVERIFY(!config.parseCommandLineOptions({QStringLiteral("/x/update")}));
    QVERIFY(config.wasInterrupted());
    QCOMPARE(fatalSpy.count(), 0);
    char byte = 0;
    QCOMPARE(::read(fds[0], &byte, 1), ssize_t(1));
    ::close(fds[0]);
    ::close(fds[1]);
}
