#include "TestUpdateIniData.h"

#include "app/Configuration.h"
#include "engine/UpdateIniData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString clientType = QStringLiteral("client_macosx");
const QByteArray payload = "session payload";

// A directory as the updater creates it (mode 0700, whatever the umask),
// with one file in it, so that tests can tell it was left alone.
bool makeDir(const QString& path, mode_t mode = 0700)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 || ::chmod(native.constData(), mode) != 0)
        return false;
    QFile marker(path + QStringLiteral("/keep.txt"));
    return marker.open(QIODevice::WriteOnly) && marker.write(payload) == payload.size();
}

bool isIntact(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    QFile marker(path + QStringLiteral("/keep.txt"));
    return marker.open(QIODevice::ReadOnly) && marker.readAll() == payload &&
           QDir(path)
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                   .size() == 1;
}

// Writes the record's keys as given; an invalid variant leaves the key out.
void writeCurrent(const QVariant& version, const QVariant& dir, const QVariant& type)
{
    QSettings settings(UpdateIniData::filename(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("current"));
    if (version.isValid())
        settings.setValue(QStringLiteral("version"), version);
    if (dir.isValid())
        settings.setValue(QStringLiteral("dir"), dir);
    if (type.isValid())
        settings.setValue(QStringLiteral("type"), type);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestUpdateIniData::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    Configuration::setAppRootPathOverride(root->path());

    temp.reset(new QTemporaryDir);
    QVERIFY(temp->isValid());
    savedTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    savedCurrentDir = QDir::currentPath();
}

void TestUpdateIniData::cleanup()
{
    QDir::setCurrent(savedCurrentDir);
    qputenv("TMPDIR", savedTmpDir);
    Configuration::setAppRootPathOverride(QString());
    temp.reset();
    root.reset();
}

QString TestUpdateIniData::makeSessionDir(const QString& name)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    return makeDir(path) ? path : QString();
}

void TestUpdateIniData::filenameIsAbsoluteInInstallationRoot()
{
    // The real root has "../" parts; the file name must still be a plain
    // absolute path that every reader resolves to the same file.
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("Updater.app/Contents/MacOS")));
    Configuration::setAppRootPathOverride(root->path() +
                                          QStringLiteral("/Updater.app/Contents/MacOS/../../../"));
    const QString expected = QDir(root->path()).canonicalPath() + QStringLiteral("/update.ini");
    QCOMPARE(UpdateIniData::filename(), expected);

    UpdateIniData::modify(3, QStringLiteral("/x"), clientType);
    QVERIFY(QFileInfo::exists(expected));
}

void TestUpdateIniData::modifyThenGetRoundTrip()
{
    const QString dir = makeSessionDir(QStringLiteral("voxharbor_temp_12"));
    QVERIFY(!dir.isEmpty());
    QVERIFY(!UpdateIniData::get());

    UpdateIniData::modify(12, dir, clientType);
    int version = 0;
    QString type, gotDir;
    QVERIFY(UpdateIniData::get(&version, &type, &gotDir));
    QCOMPARE(version, 12);
    QCOMPARE(type, clientType);
    QCOMPARE(gotDir, dir);

    // The file is shared with readers outside this class.
    const QByteArray text = readFile(UpdateIniData::filename());
    QVERIFY2(text.contains("[current]") && text.contains("version=12"), text.constData());

    // Each out-parameter on its own.
    QVERIFY(UpdateIniData::get());
    version = 0;
    QVERIFY(UpdateIniData::get(&version));
    QCOMPARE(version, 12);
    type.clear();
    QVERIFY(UpdateIniData::get(nullptr, &type));
    QCOMPARE(type, clientType);
    gotDir.clear();
    QVERIFY(UpdateIniData::get(nullptr, nullptr, &gotDir));
    QCOMPARE(gotDir, dir);

    // A second modify replaces the record.
    const QString other = makeSessionDir(QStringLiteral("voxharbor_temp_13"));
    QVERIFY(!other.isEmpty());
    UpdateIniData::modify(13, other, QStringLiteral("client_beta"));
    QVERIFY(UpdateIniData::get(&version, &type, &gotDir));
    QCOMPARE(version, 13);
    QCOMPARE(type, QStringLiteral("client_beta"));
    QCOMPARE(gotDir, other);
}

// What a row's record names as its directory, given the session directory
// that was made for it.
using RecordedDir = std::function<QVariant(const QString& sessionDir)>;
Q_DECLARE_METATYPE(RecordedDir)

void TestUpdateIniData::recordValidity_data()
{
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<RecordedDir>("dir");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("expectedVersion");

    const QVariant absent;
    const QVariant type(clientType);
    const RecordedDir session = [](const QString& sessionDir) { return QVariant(sessionDir); };
    const RecordedDir empty = [](const QString&) { return QVariant(QString()); };
    const RecordedDir none = [](const QString&) { return QVariant(); };
    const RecordedDir missing = [](const QString&) {
        return QVariant(QDir::tempPath() + QStringLiteral("/voxharbor_temp_5"));
    };
    // clang-format off
    QTest::newRow("complete") << QVariant("12") << type << session << true << 12;
    QTest::newRow("version 12a") << QVariant("12a") << type << session << false << 0;
    QTest::newRow("version empty") << QVariant("") << type << session << false << 0;
    QTest::newRow("version absent") << absent << type << session << false << 0;
    QTest::newRow("version wrapping to 12") << QVariant("4294967308") << type << session << false << 0;
    QTest::newRow("version just above int") << QVariant("2147483648") << type << session << false << 0;
    QTest::newRow("version just below int") << QVariant("-2147483649") << type << session << false << 0;
    QTest::newRow("version smallest int") << QVariant("-2147483648") << type << session << true << -2147483647 - 1;
    QTest::newRow("version negative") << QVariant("-12") << type << session << true << -12;
    QTest::newRow("version signed") << QVariant("+12") << type << session << true << 12;
    QTest::newRow("version spaced") << QVariant(" 12 ") << type << session << true << 12;
    QTest::newRow("version with inner space") << QVariant("1 2") << type << session << false << 0;
    QTest::newRow("version hexadecimal") << QVariant("0xc") << type << session << false << 0;
    QTest::newRow("type empty") << QVariant("12") << QVariant("") << session << false << 0;
    QTest::newRow("type absent") << QVariant("12") << absent << session << false << 0;
    QTest::newRow("dir empty") << QVariant("12") << type << empty << false << 0;
    QTest::newRow("dir absent") << QVariant("12") << type << none << false << 0;
    QTest::newRow("dir missing") << QVariant("12") << type << missing << false << 0;
    // clang-format on
}

void TestUpdateIniData::recordValidity()
{
    QFETCH(QVariant, version);
    QFETCH(QVariant, type);
    QFETCH(RecordedDir, dir);
    QFETCH(bool, valid);
    QFETCH(int, expectedVersion);

    const QString sessionDir = makeSessionDir(QStringLiteral("voxharbor_temp_4"));
    QVERIFY(!sessionDir.isEmpty());
    writeCurrent(version, dir(sessionDir), type);

    int gotVersion = -1;
    QString gotType = QStringLiteral("untouched"), gotDir = QStringLiteral("untouched");
    QCOMPARE(UpdateIniData::get(&gotVersion, &gotType, &gotDir), valid);
    QCOMPARE(UpdateIniData::get(), valid);
    if (valid) {
        QCOMPARE(gotVersion, expectedVersion);
        QCOMPARE(gotType, clientType);
        QCOMPARE(gotDir, sessionDir);
    } else {
        QCOMPARE(gotVersion, -1);
        QCOMPARE(gotType, QStringLiteral("untouched"));
        QCOMPARE(gotDir, QStringLiteral("untouched"));
    }
}

void TestUpdateIniData::recordOfDeletedDirectoryStaysInFile()
{
    const QString dir = makeSessionDir(QStringLiteral("voxharbor_temp_21"));
    QVERIFY(!dir.isEmpty());
    UpdateIniData::modify(21, dir, clientType);
    QVERIFY(UpdateIniData::get());
    QVERIFY(QDir(dir).removeRecursively());

    const QByteArray before = readFile(UpdateIniData::filename());
    QVERIFY(!UpdateIniData::get());
    // Reading never rewrites the file; the stale record waits for the next
    // modify or cleanup.
    QCOMPARE(readFile(UpdateIniData::filename()), before);
    QSettings settings(UpdateIniData::filename(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("current/version")).toInt(), 21);
    QCOMPARE(settings.value(QStringLiteral("current/dir")).toString(), dir);
}

void TestUpdateIniData::cleanupKeepsOtherGroups()
{
    {
        QSettings settings(UpdateIniData::filename(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("update/proxy"), QStringLiteral("http://proxy:3128"));
        settings.setValue(QStringLiteral("update/streams"), 4);
        settings.setValue(QStringLiteral("Channel/alpha"), QStringLiteral("http://alpha/"));
        settings.setValue(QStringLiteral("Channel/alphaRevno"), 1234);
    }
    const QString dir = makeSessionDir(QStringLiteral("voxharbor_temp_8"));
    QVERIFY(!dir.isEmpty());
    UpdateIniData::modify(8, dir, clientType);
    QVERIFY(UpdateIniData::get());

    UpdateIniData::cleanup();
    QVERIFY(!UpdateIniData::get());
    QVERIFY(isIntact(dir));

    QSettings settings(UpdateIniData::filename(), QSettings::IniFormat);
    QCOMPARE(settings.childGroups(), QStringList({"Channel", "update"}));
    QCOMPARE(settings.value(QStringLiteral("update/proxy")).toString(),
             QStringLiteral("http://proxy:3128"));
    QCOMPARE(settings.value(QStringLiteral("update/streams")).toInt(), 4);
    QCOMPARE(settings.value(QStringLiteral("Channel/alpha")).toString(),
             QStringLiteral("http://alpha/"));
    QCOMPARE(settings.value(QStringLiteral("Channel/alphaRevno")).toInt(), 1234);

    // Nothing to remove: still harmless.
    UpdateIniData::cleanup();
    QCOMPARE(QSettings(UpdateIniData::filename(), QSettings::IniFormat).childGroups(),
             QStringList({"Channel", "update"}));
}

namespace {

// What a row of onlyOwnSessionDirectoriesAreHonoured lays out: the
// directory the record names, the directories that must survive untouched,
// and a reason to skip the row.
struct SessionSetUp
{
    QString tempPath;    // the system temporary directory
    QString outsidePath; // a directory outside it
    // Makes a session directory as the updater does, in the temporary
    // directory; its path, or empty.
    std::function<QString(const QString& name)> makeSessionDir;
    QString dir;
    QStringList keepers;
    QString skip;
};
using SessionFixture = std::function<void(SessionSetUp&)>;

const QString DefaultName = QStringLiteral("voxharbor_temp_5");

SessionFixture namedSession(const QString& name)
{
    return [name](SessionSetUp& up) {
        up.dir = up.makeSessionDir(name);
        QVERIFY(!up.dir.isEmpty());
        up.keepers << up.dir;
    };
}

SessionFixture withMode(mode_t mode)
{
    return [mode](SessionSetUp& up) {
        up.dir = up.tempPath + QLatin1Char('/') + DefaultName;
        QVERIFY(makeDir(up.dir, mode));
        up.keepers << up.dir;
    };
}

} // namespace

Q_DECLARE_METATYPE(SessionFixture)

void TestUpdateIniData::onlyOwnSessionDirectoriesAreHonoured_data()
{
    QTest::addColumn<SessionFixture>("fixture");
    QTest::addColumn<bool>("honoured");
    QTest::addColumn<bool>("plainFile"); // the record names a file, which must stay

    QTest::newRow("session dir") << namedSession(DefaultName) << true << false;
    QTest::newRow("temp dir reached through a symlink") << SessionFixture([](SessionSetUp& up) {
        QVERIFY(!up.makeSessionDir(DefaultName).isEmpty());
        const QString link = up.outsidePath + QStringLiteral("/templink");
        QVERIFY(QFile::link(up.tempPath, link));
        up.dir = link + QLatin1Char('/') + DefaultName;
        up.keepers << up.tempPath + QLatin1Char('/') + DefaultName;
    }) << true << false;
    QTest::newRow("outside the temp dir") << SessionFixture([](SessionSetUp& up) {
        up.dir = up.outsidePath + QLatin1Char('/') + DefaultName;
        QVERIFY(makeDir(up.dir));
        up.keepers << up.dir;
    }) << false << false;
    QTest::newRow("two levels below the temp dir") << SessionFixture([](SessionSetUp& up) {
        QVERIFY(makeDir(up.tempPath + QStringLiteral("/sub")));
        up.dir = up.tempPath + QStringLiteral("/sub/") + DefaultName;
        QVERIFY(makeDir(up.dir));
        up.keepers << up.dir;
    }) << false << false;
    // Read textually, the path names a good session dir in the temp dir;
    // the kernel follows the link first and lands outside.
    QTest::newRow("dot-dot after a symlink") << SessionFixture([](SessionSetUp& up) {
        QVERIFY(makeDir(up.outsidePath + QStringLiteral("/deep")));
        const QString victim = up.outsidePath + QLatin1Char('/') + DefaultName;
        QVERIFY(makeDir(victim));
        const QString twin = up.makeSessionDir(DefaultName);
        QVERIFY(!twin.isEmpty());
        QVERIFY(QFile::link(up.outsidePath + QStringLiteral("/deep"),
                            up.tempPath + QStringLiteral("/link")));
        up.dir = up.tempPath + QStringLiteral("/link/../") + DefaultName;
        up.keepers << victim << twin;
    }) << false << false;
    QTest::newRow("relative path") << SessionFixture([](SessionSetUp& up) {
        QVERIFY(!up.makeSessionDir(DefaultName).isEmpty());
        QVERIFY(QDir::setCurrent(up.tempPath));
        up.dir = DefaultName;
        up.keepers << up.tempPath + QLatin1Char('/') + DefaultName;
    }) << false << false;
    QTest::newRow("name without number") << namedSession("voxharbor_temp_") << false << false;
    QTest::newRow("name with letters") << namedSession("voxharbor_temp_1a") << false << false;
    QTest::newRow("name with non-ASCII digit")
        << namedSession(QString("voxharbor_temp_\u0663")) << false << false;
    QTest::newRow("prefix not at start") << namedSession("xvoxharbor_temp_3") << false << false;
    QTest::newRow("other name") << namedSession("other_3") << false << false;
    QTest::newRow("symlink to a session dir") << SessionFixture([](SessionSetUp& up) {
        const QString target = up.makeSessionDir(QStringLiteral("voxharbor_temp_8"));
        QVERIFY(!target.isEmpty());
        up.dir = up.tempPath + QStringLiteral("/voxharbor_temp_7");
        QVERIFY(QFile::link(target, up.dir));
        up.keepers << target;
    }) << false << false;
    QTest::newRow("group writable") << withMode(0770) << false << false;
    QTest::newRow("others writable") << withMode(0702) << false << false;
    QTest::newRow("owned by another user") << SessionFixture([](SessionSetUp& up) {
        if (::geteuid() != 0) {
            up.skip = QStringLiteral("changing the owner needs root");
            return;
        }
        up.dir = up.makeSessionDir(DefaultName);
        QVERIFY(!up.dir.isEmpty());
        QCOMPARE(::chown(QFile::encodeName(up.dir).constData(), 65534, 65534), 0);
        up.keepers << up.dir;
    }) << false << false;
    QTest::newRow("plain file") << SessionFixture([](SessionSetUp& up) {
        up.dir = up.tempPath + QLatin1Char('/') + DefaultName;
        QFile file(up.dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(payload);
    }) << false << true;
}

void TestUpdateIniData::onlyOwnSessionDirectoriesAreHonoured()
{
    QFETCH(SessionFixture, fixture);
    QFETCH(bool, honoured);
    QFETCH(bool, plainFile);

    SessionSetUp up;
    up.tempPath = QDir::tempPath();
    up.outsidePath = root->path();
    up.makeSessionDir = [this](const QString& name) { return makeSessionDir(name); };
    fixture(up);
    if (QTest::currentTestFailed())
        return;
    if (!up.skip.isEmpty())
        QSKIP(qPrintable(up.skip));
    const QString& dir = up.dir;

    QCOMPARE(UpdateIniData::isSessionDirectory(dir), honoured);

    UpdateIniData::modify(5, dir, clientType);
    int version = -1;
    QString type = QStringLiteral("untouched"), gotDir = QStringLiteral("untouched");
    QCOMPARE(UpdateIniData::get(&version, &type, &gotDir), honoured);
    if (honoured) {
        QCOMPARE(version, 5);
        QCOMPARE(gotDir, dir);
    } else {
        QCOMPARE(version, -1);
        QCOMPARE(type, QStringLiteral("untouched"));
        QCOMPARE(gotDir, QStringLiteral("untouched"));
    }

    for (const QString& keeper : std::as_const(up.keepers))
        QVERIFY2(isIntact(keeper), qPrintable(keeper));
    if (plainFile)
        QCOMPARE(readFile(dir), payload);
}

void TestUpdateIniData::damagedFileReadsAsNoRecord_data()
{
    QTest::addColumn<QByteArray>("content");

    // clang-format off
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("missing group") << QByteArray("[update]\nstreams=3\n[Channel]\nbeta=1\n");
    QTest::newRow("group without the keys") << QByteArray("[current]\nfoo=bar\n");
    QTest::newRow("broken lines") << QByteArray("[current\nversion\n=12\ndir=\n[]\n==\ntype");
    QTest::newRow("unterminated quote") << QByteArray("[current]\nversion=12\ndir=\"/tmp/voxharbor_temp_1\ntype=\"client");
    QTest::newRow("version as a list") << QByteArray("[current]\nversion=1,2\ntype=x\ndir=/\n");
    // clang-format on
    QByteArray garbage;
    quint32 seed = 0x2545F491;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1664525u + 1013904223u;
        garbage.append(char(seed >> 24));
    }
    QTest::newRow("binary garbage") << garbage;
    QTest::newRow("NUL bytes") << QByteArray("[cur\0rent]\nversion=1\0002\n", 22);
    const QString text = QStringLiteral("[current]\nversion=12\ndir=/nonexistent\ntype=x\n");
    QByteArray utf16("\xff\xfe");
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // clang-format off
    QTest::newRow("UTF-16 with BOM") << utf16;
    QTest::newRow("Latin-1 path") << QByteArray( "[current]\nversion=12\ndir=/tmp/\xe9t\xe9\ntype=client_macosx\n");
    QTest::newRow("overlong line") << QByteArray("[current]\nversion=") + QByteArray(1 << 20, '9');
    // clang-format on
}

void TestUpdateIniData::damagedFileReadsAsNoRecord()
{
    QFETCH(QByteArray, content);
    {
        QFile file(UpdateIniData::filename());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    int version = -1;
    QString type = QStringLiteral("untouched"), dir = QStringLiteral("untouched");
    QVERIFY(!UpdateIniData::get(&version, &type, &dir));
    QCOMPARE(version, -1);
    QCOMPARE(type, QStringLiteral("untouched"));
    QCOMPARE(dir, QStringLiteral("untouched"));

    // A damaged file must not block the next session's record.
    const QString sessionDir = makeSessionDir(QStringLiteral("voxharbor_temp_30"));
    QVERIFY(!sessionDir.isEmpty());
    UpdateIniData::modify(30, sessionDir, clientType);
    QVERIFY(UpdateIniData::get(&version, &type, &dir));
    QCOMPARE(version, 30);
    QCOMPARE(dir, sessionDir);
    UpdateIniData::cleanup();
    QVERIFY(!UpdateIniData::get());
}

// A writer killed between writing the file under its temporary name and the
// rename leaves that file beside update.ini; the next write removes it, and
// nothing else.
void TestUpdateIniData::interruptedWriteIsSweptByTheNext()
{
    const QDir dir(root->path());
    const auto write = [&](const QString& name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("[current]\n") > 0;
    };
    QVERIFY(write("update.ini.dpmIpu"));
    QVERIFY(write("update.ini.kept"));
    QVERIFY(write("update.ini.kept1234"));
    QVERIFY(write("other.ini.AbCdEf"));
    QVERIFY(dir.mkdir("update.ini.DirDir"));
    QVERIFY(QFile::link(dir.filePath("update.ini.kept"), dir.filePath("update.ini.Link12")));

    UpdateIniData::modify(3, QStringLiteral("/x"), clientType);

    QStringList left = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    QCOMPARE(left, (QStringList{"other.ini.AbCdEf", "update.ini", "update.ini.DirDir",
                                "update.ini.Link12", "update.ini.kept", "update.ini.kept1234"}));
}
