#include "TestUpdateIniData.h"

#include "app/Configuration.h"
#include "engine/UpdateIniData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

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

void TestUpdateIniData::recordValidity_data()
{
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<QString>("dirKind");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("expectedVersion");

    const QVariant absent;
    const QVariant type(clientType);
    // clang-format off
    QTest::newRow("complete") << QVariant("12") << type << "session" << true << 12;
    QTest::newRow("version 12a") << QVariant("12a") << type << "session" << false << 0;
    QTest::newRow("version empty") << QVariant("") << type << "session" << false << 0;
    QTest::newRow("version absent") << absent << type << "session" << false << 0;
    QTest::newRow("version wrapping to 12") << QVariant("4294967308") << type << "session" << false << 0;
    QTest::newRow("version just above int") << QVariant("2147483648") << type << "session" << false << 0;
    QTest::newRow("version just below int") << QVariant("-2147483649") << type << "session" << false << 0;
    QTest::newRow("version smallest int") << QVariant("-2147483648") << type << "session" << true << -2147483647 - 1;
    QTest::newRow("version negative") << QVariant("-12") << type << "session" << true << -12;
    QTest::newRow("version signed") << QVariant("+12") << type << "session" << true << 12;
    QTest::newRow("version spaced") << QVariant(" 12 ") << type << "session" << true << 12;
    QTest::newRow("version with inner space") << QVariant("1 2") << type << "session" << false << 0;
    QTest::newRow("version hexadecimal") << QVariant("0xc") << type << "session" << false << 0;
    QTest::newRow("type empty") << QVariant("12") << QVariant("") << "session" << false << 0;
    QTest::newRow("type absent") << QVariant("12") << absent << "session" << false << 0;
    QTest::newRow("dir empty") << QVariant("12") << type << "empty" << false << 0;
    QTest::newRow("dir absent") << QVariant("12") << type << "absent" << false << 0;
    QTest::newRow("dir missing") << QVariant("12") << type << "missing" << false << 0;
    // clang-format on
}

void TestUpdateIniData::recordValidity()
{
    QFETCH(QVariant, version);
    QFETCH(QVariant, type);
    QFETCH(QString, dirKind);
    QFETCH(bool, valid);
    QFETCH(int, expectedVersion);

    const QString sessionDir = makeSessionDir(QStringLiteral("voxharbor_temp_4"));
    QVERIFY(!sessionDir.isEmpty());
    QVariant dir;
    if (dirKind == QLatin1String("session"))
        dir = sessionDir;
    else if (dirKind == QLatin1String("empty"))
        dir = QString();
    else if (dirKind == QLatin1String("missing"))
        dir = QDir::tempPath() + QStringLiteral("/voxharbor_temp_5");
    writeCurrent(version, dir, type);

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

void TestUpdateIniData::onlyOwnSessionDirectoriesAreHonoured_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("honoured");

    QTest::newRow("session dir") << "session" << true;
    QTest::newRow("temp dir reached through a symlink") << "temp via symlink" << true;
    QTest::newRow("outside the temp dir") << "outside" << false;
    QTest::newRow("two levels below the temp dir") << "nested" << false;
    QTest::newRow("dot-dot after a symlink") << "dotdot" << false;
    QTest::newRow("relative path") << "relative" << false;
    QTest::newRow("name without number") << "name:voxharbor_temp_" << false;
    QTest::newRow("name with letters") << "name:voxharbor_temp_1a" << false;
    QTest::newRow("name with non-ASCII digit") << QString("name:voxharbor_temp_\u0663") << false;
    QTest::newRow("prefix not at start") << "name:xvoxharbor_temp_3" << false;
    QTest::newRow("other name") << "name:other_3" << false;
    QTest::newRow("symlink to a session dir") << "symlink" << false;
    QTest::newRow("group writable") << "mode:0770" << false;
    QTest::newRow("others writable") << "mode:0702" << false;
    QTest::newRow("owned by another user") << "foreign owner" << false;
    QTest::newRow("plain file") << "file" << false;
}

void TestUpdateIniData::onlyOwnSessionDirectoriesAreHonoured()
{
    QFETCH(QString, fixture);
    QFETCH(bool, honoured);

    const QString tempPath = QDir::tempPath();
    const QString defaultName = QStringLiteral("voxharbor_temp_5");
    QString dir;         // what the record says
    QStringList keepers; // directories that must survive untouched

    if (fixture == QLatin1String("session")) {
        dir = makeSessionDir(defaultName);
        QVERIFY(!dir.isEmpty());
        keepers << dir;
    } else if (fixture == QLatin1String("temp via symlink")) {
        QVERIFY(!makeSessionDir(defaultName).isEmpty());
        const QString link = root->filePath(QStringLiteral("templink"));
        QVERIFY(QFile::link(tempPath, link));
        dir = link + QLatin1Char('/') + defaultName;
        keepers << tempPath + QLatin1Char('/') + defaultName;
    } else if (fixture == QLatin1String("outside")) {
        dir = root->filePath(defaultName);
        QVERIFY(makeDir(dir));
        keepers << dir;
    } else if (fixture == QLatin1String("nested")) {
        QVERIFY(makeDir(tempPath + QStringLiteral("/sub")));
        dir = tempPath + QStringLiteral("/sub/") + defaultName;
        QVERIFY(makeDir(dir));
        keepers << dir;
    } else if (fixture == QLatin1String("dotdot")) {
        // Read textually, the path names a good session dir in the temp
        // dir; the kernel follows the link first and lands outside.
        QVERIFY(makeDir(root->filePath(QStringLiteral("deep"))));
        const QString victim = root->filePath(defaultName);
        QVERIFY(makeDir(victim));
        const QString twin = makeSessionDir(defaultName);
        QVERIFY(!twin.isEmpty());
        QVERIFY(QFile::link(root->filePath(QStringLiteral("deep")),
                            tempPath + QStringLiteral("/link")));
        dir = tempPath + QStringLiteral("/link/../") + defaultName;
        keepers << victim << twin;
    } else if (fixture == QLatin1String("relative")) {
        QVERIFY(!makeSessionDir(defaultName).isEmpty());
        QVERIFY(QDir::setCurrent(tempPath));
        dir = defaultName;
        keepers << tempPath + QLatin1Char('/') + defaultName;
    } else if (fixture.startsWith(QLatin1String("name:"))) {
        dir = makeSessionDir(fixture.mid(5));
        QVERIFY(!dir.isEmpty());
        keepers << dir;
    } else if (fixture == QLatin1String("symlink")) {
        const QString target = makeSessionDir(QStringLiteral("voxharbor_temp_8"));
        QVERIFY(!target.isEmpty());
        dir = tempPath + QStringLiteral("/voxharbor_temp_7");
        QVERIFY(QFile::link(target, dir));
        keepers << target;
    } else if (fixture.startsWith(QLatin1String("mode:"))) {
        dir = tempPath + QLatin1Char('/') + defaultName;
        QVERIFY(makeDir(dir, static_cast<mode_t>(fixture.mid(5).toUInt(nullptr, 8))));
        keepers << dir;
    } else if (fixture == QLatin1String("foreign owner")) {
        if (::geteuid() != 0)
            QSKIP("changing the owner needs root");
        dir = makeSessionDir(defaultName);
        QVERIFY(!dir.isEmpty());
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        keepers << dir;
    } else if (fixture == QLatin1String("file")) {
        dir = tempPath + QLatin1Char('/') + defaultName;
        QFile file(dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(payload);
    } else {
        QFAIL(qPrintable("unknown fixture " + fixture));
    }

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

    for (const QString& keeper : std::as_const(keepers))
        QVERIFY2(isIntact(keeper), qPrintable(keeper));
    if (fixture == QLatin1String("file"))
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
