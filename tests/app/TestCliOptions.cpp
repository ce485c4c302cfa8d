#include "TestCliOptions.h"

#include "cli/CliOptions.h"

#include <QtTest>

void TestCliOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The flags set, as letters: l(aunch), q(uiet), j(son), h(elp), v(ersion).
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("updater");
    // The start of the usage error; empty when there is none.
    QTest::addColumn<QString>("error");

    const QStringList none;
    // clang-format off
    QTest::newRow("nothing: the argument file")   << none << "" << none << "";
    QTest::newRow("options first")                << QStringList{"--quiet", "--json", "--nouser", "t", "2"} << "qj" << QStringList{"--nouser", "t", "2"} << "";
    QTest::newRow("options after the arguments")  << QStringList{"t", "2", "--launch", "--quiet"} << "lq" << QStringList{"t", "2"} << "";
    QTest::newRow("options between")              << QStringList{"--nouser", "--json", "t", "2"} << "j" << QStringList{"--nouser", "t", "2"} << "";
    QTest::newRow("nouser alone")                 << QStringList{"--nouser"} << "" << QStringList{"--nouser"} << "";
    QTest::newRow("help, short form")             << QStringList{"-h"} << "h" << none << "";
    QTest::newRow("version")                      << QStringList{"--version"} << "v" << none << "";
    QTest::newRow("a negative version is an argument") << QStringList{"t", "-3"} << "" << QStringList{"t", "-3"} << "";
    QTest::newRow("after -- nothing is an option") << QStringList{"--quiet", "--", "t", "--json"} << "q" << QStringList{"t", "--json"} << "";
    QTest::newRow("a lone dash is an argument")   << QStringList{"t", "-"} << "" << QStringList{"t", "-"} << "";
    QTest::newRow("unknown option")               << QStringList{"--bogus"} << "" << none << "unknown option '--bogus'";
    QTest::newRow("the first unknown one is named") << QStringList{"t", "2", "-x", "--y"} << "" << QStringList{"t", "2"} << "unknown option '-x'";
    QTest::newRow("one-dash nouser")              << QStringList{"-nouser"} << "" << none << "unknown option '-nouser'";
    QTest::newRow("type without version")         << QStringList{"t"} << "" << QStringList{"t"} << "the update type 't' needs";
    QTest::newRow("nouser after the type")        << QStringList{"t", "--nouser", "2"} << "" << QStringList{"t", "--nouser", "2"} << "--nouser must come before";
    QTest::newRow("too many")                     << QStringList{"--nouser", "t", "2", "x"} << "" << QStringList{"--nouser", "t", "2", "x"} << "too many arguments: 'x'";
    // clang-format on
}

void TestCliOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, flags);
    QFETCH(QStringList, updater);
    QFETCH(QString, error);

    const CliOptions options = CliOptions::parse(QStringList{"/bin/update-cli"} + arguments);
    QString set;
    for (const auto& [letter, on] : {std::pair{'l', options.launch}, std::pair{'q', options.quiet},
                                     std::pair{'j', options.json}, std::pair{'h', options.help},
                                     std::pair{'v', options.version}})
        if (on)
            set += QLatin1Char(letter);
    QCOMPARE(set, flags);
    QCOMPARE(options.updaterArguments, QStringList{"/bin/update-cli"} + updater);
    if (error.isEmpty())
        QCOMPARE(options.usageError, QString());
    else
        QVERIFY2(options.usageError.startsWith(error), qPrintable(options.usageError));
}
