#include "TestSupportLog.h"

#include "TreeBuilder.h"
#include "engine/SupportLog.h"

#include <QFileInfo>
#include <QtTest>

void TestSupportLog::init()
{
    savedCache = qgetenv("XDG_CACHE_HOME");
    QVERIFY(cache.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
}

void TestSupportLog::cleanup()
{
    qputenv("XDG_CACHE_HOME", savedCache);
}

void TestSupportLog::linesAndOutcomeWithoutSecrets()
{
    QCOMPARE(SupportLog::path(), cache.path() + QStringLiteral("/voxharbor-updater/update.log"));
    {
        SupportLog log(QStringLiteral("update-cli"),
                       {QStringLiteral("/x/update-cli"), QStringLiteral("--json")});
        log.append(QStringLiteral("http://user:secret@mirror.example/2/a returned 404"));
        log.append(QStringLiteral("two\nlines"));
        log.outcome(QStringLiteral("failed"), 3, 7, QStringLiteral("no mirror"));
    }
    const QStringList lines = QString::fromUtf8(treebuilder::readFile(SupportLog::path()))
                                  .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(lines[0].endsWith(QLatin1String("=== update-cli 3.0 started: --json")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QLatin1String(" http://***@mirror.example/2/a returned 404")),
             qPrintable(lines[1]));
    QVERIFY(lines[2].endsWith(QLatin1String(" two lines")));
    QVERIFY2(
        lines[3].endsWith(QLatin1String("=== outcome: failed (exit code 3, version 7): no mirror")),
        qPrintable(lines[3]));
    QCOMPARE(QFileInfo(SupportLog::path()).permissions() & 0x0077, 0);
}

// Past its bound the log becomes ".1" (replacing the older one) and a new
// one begins: never more than two files of about the bound each.
void TestSupportLog::rotatesPastItsBound()
{
    const QString line(200, QLatin1Char('x'));
    for (int run = 0; run < 3; ++run) {
        SupportLog log(QStringLiteral("update"), {QStringLiteral("/x/update")});
        for (qint64 written = 0; written < SupportLog::MaxBytes; written += line.size())
            log.append(line);
    }
    const qint64 current = QFileInfo(SupportLog::path()).size();
    const qint64 older = QFileInfo(SupportLog::path() + ".1").size();
    QVERIFY2(current > 0 && current <= SupportLog::MaxBytes, qPrintable(QString::number(current)));
    QVERIFY2(older > 0 && older <= SupportLog::MaxBytes, qPrintable(QString::number(older)));
    QVERIFY(!QFileInfo::exists(SupportLog::path() + ".2"));
}

// A link planted at the log's name is neither followed nor replaced.
void TestSupportLog::neverWritesThroughALink()
{
    QVERIFY(QDir().mkpath(QFileInfo(SupportLog::path()).path()));
    QFile::remove(SupportLog::path());
    const QString target = cache.path() + QStringLiteral("/elsewhere");
    treebuilder::writeFile(cache.path(), QStringLiteral("elsewhere"), "untouched");
    QVERIFY(QFile::link(target, SupportLog::path()));
    {
        SupportLog log(QStringLiteral("update"), {QStringLiteral("/x/update")});
        log.outcome(QStringLiteral("updated"), 0, 2);
    }
    QCOMPARE(treebuilder::readFile(target), QByteArray("untouched"));
    QVERIFY(QFileInfo(SupportLog::path()).isSymLink());
}
