#include "TestProcessTools.h"

#include "app/Configuration.h"
#include "app/ProcessTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Resolves symbolic links, so a temporary directory reached through a link still compares equal. A
// path that does not exist gives an empty string, so the directories to be compared have to be
// created first.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Stops at the first step that fails and returns false. Permissions are set explicitly after the
// write, so the umask does not decide whether a script is executable.
bool writeFile(const QString& path, const QByteArray& content,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.setPermissions(permissions);
}

// <bundle>/Contents/MacOS/<client binary> with the given content.
QString makeClientExecutable(const QString& bundle, const QByteArray& content)
{
    const QString dir = bundle + QStringLiteral("/Contents/MacOS");
    if (!QDir().mkpath(dir))
        return QString();
    const QString path = dir + QLatin1Char('/') + Configuration::getClientBinaryName();
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther;
    // An empty result means that the directory or the file could not be made; callers check for it
    // before going on.
    return writeFile(path, content, executable) ? path : QString();
}

} // namespace

void TestProcessTools::cleanup()
{
    // Runs after a failed test as well, so a root that points into a deleted temporary tree is not
    // left for the next test.
    Configuration::setAppRootPathOverride(QString());
}

void TestProcessTools::bundleIsFiveLevelsAboveTheExecutable()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString exeDir = tree.filePath(QStringLiteral("A/B/C/D/E/F"));
    QVERIFY(QDir().mkpath(exeDir));
    QVERIFY(writeFile(exeDir + QStringLiteral("/update"), "#!/bin/sh\n"));

    // Three levels up from F (E, D, C) is the application root, A/B/C; two more (B, A) reach the
    // bundle, A.
    QCOMPARE(canonical(Configuration::appRootPathFor(exeDir)),
             canonical(tree.filePath(QStringLiteral("A/B/C"))));
    QCOMPARE(ProcessTools::clientBundlePathFromExecutableDir(exeDir),
             canonical(tree.filePath(QStringLiteral("A"))));
}

void TestProcessTools::relativeExecutableDirIsMadeAbsolute()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir().mkpath(tree.filePath(QStringLiteral("A/B/C/D/E/F/G"))));

    // The working directory belongs to the whole process. It is put back before the result is
    // compared, so a failed comparison cannot leave later tests in a directory that is about to be
    // deleted.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tree.filePath(QStringLiteral("A"))));
    const QString bundle =
        ProcessTools::clientBundlePathFromExecutableDir(QStringLiteral("B/C/D/E/F/G"));
    QVERIFY(QDir::setCurrent(previous));

    // From A, the relative path means A/B/C/D/E/F/G, and five levels above G is A/B. The expected
    // path is absolute, so a relative "B" would not pass.
    QCOMPARE(bundle, canonical(tree.filePath(QStringLiteral("A/B"))));
}

void TestProcessTools::missingBundleGivesEmptyPath()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    // The tree below the temporary directory is not created here, so the bundle five levels up
    // does not exist.
    QCOMPARE(ProcessTools::clientBundlePathFromExecutableDir(
                 tree.filePath(QStringLiteral("A/B/C/D/E/F"))),
             QString());
}

void TestProcessTools::macOsOpensTheBundle()
{
    const QString bundle = QStringLiteral("/Applications/Voxharbor.app");
    // The flag selects the macOS form, so this runs on other platforms too. The bundle is not
    // created, so the command must not depend on its existence.
    const std::optional<ProcessTools::Launch> launch = ProcessTools::clientLaunchFor(bundle, true);
    QVERIFY(launch.has_value());
    QCOMPARE(launch->program, QStringLiteral("/usr/bin/open"));
    QCOMPARE(launch->arguments, QStringList{bundle});

    // A bundle that was not found is still handed over, as an empty name.
    const std::optional<ProcessTools::Launch> none = ProcessTools::clientLaunchFor(QString(), true);
    QVERIFY(none.has_value());
    QCOMPARE(none->arguments, QStringList{QString()});
}

void TestProcessTools::elsewhereStartsTheBundleExecutable()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString bundle = tree.filePath(QStringLiteral("Voxharbor.app"));
    const QString executable = makeClientExecutable(bundle, "#!/bin/sh\n");
    QVERIFY(!executable.isEmpty());

    const std::optional<ProcessTools::Launch> launch = ProcessTools::clientLaunchFor(bundle, false);
    QVERIFY(launch.has_value());
    QCOMPARE(launch->program, executable);
    QCOMPARE(launch->arguments, QStringList());
}

void TestProcessTools::elsewhereStartsNothingWithoutExecutable_data()
{
    QTest::addColumn<QString>("layout");

    QTest::newRow("no bundle path") << QString();
    QTest::newRow("bundle without Contents") << QStringLiteral("empty");
    // Directories usually carry execute permission, so a check for existence or permission alone
    // would accept this one; the launch has to insist on a regular file.
    QTest::newRow("directory in the executable's place") << QStringLiteral("directory");
}

void TestProcessTools::elsewhereStartsNothingWithoutExecutable()
{
    QFETCH(QString, layout);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    // Stays null for the row without a layout, which is the case of a bundle that was not found.
    QString bundle;
    if (!layout.isEmpty()) {
        bundle = tree.filePath(QStringLiteral("Voxharbor.app"));
        QVERIFY(QDir().mkpath(bundle));
    }
    if (layout == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS/") +
                              Configuration::getClientBinaryName()));

    QVERIFY(!ProcessTools::clientLaunchFor(bundle, false).has_value());
}

void TestProcessTools::startKvrClientLaunchesTheClient()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString bundle = tree.filePath(QStringLiteral("Voxharbor.app"));
    const QString root = bundle + QStringLiteral("/Contents/Resources");
    QVERIFY(QDir().mkpath(root));
    if (!QFileInfo::exists(QStringLiteral("/proc/self/fd/0")))
        QSKIP("needs /proc to see the client's standard channels");
    const QString marker = tree.filePath(QStringLiteral("started"));
    // The number of arguments and where the standard channels lead, written
    // whole under another name and then moved into place.
    QByteArray script = "#!/bin/sh\n"
                        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1);"
                        " err=$(readlink /proc/$$/fd/2)\n"
                        "printf '%s\\n%s\\n%s\\n%s\\n' \"$#\" \"$in\" \"$out\" \"$err\" > '";
    script += QFile::encodeName(marker) + ".part' && mv '" + QFile::encodeName(marker) +
              ".part' '" + QFile::encodeName(marker) + "'\n";
    QVERIFY(!makeClientExecutable(bundle, script).isEmpty());

    Configuration::setAppRootPathOverride(root);
    QString why;
    QVERIFY2(ProcessTools::startKvrClient(&why), qPrintable(why));

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
    QFile started(marker);
    QVERIFY(started.open(QIODevice::ReadOnly));
    // No arguments; nothing of the updater's own channels.
    QCOMPARE(started.readAll(), QByteArray("0\n/dev/null\n/dev/null\n/dev/null\n"));
}

void TestProcessTools::startKvrClientSaysWhyNothingStarted()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString bundle = tree.filePath(QStringLiteral("Voxharbor.app"));
    const QString root = bundle + QStringLiteral("/Contents/Resources");
    QVERIFY(QDir().mkpath(root));
    Configuration::setAppRootPathOverride(root);
    QString why;
    QVERIFY(!ProcessTools::startKvrClient(&why));
    QVERIFY2(why.contains(QFileInfo(bundle).canonicalFilePath()), qPrintable(why));
}
