#include "TestHostLookup.h"

#include "download/HostLookup.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

void TestHostLookup::namesTheSystemKnows_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("first");
    QTest::newRow("literal addresses, as they are")
        << QStringList{"127.0.0.1", "::1"} << QStringList{"127.0.0.1"};
    QTest::newRow("a name of the hosts file")
        << QStringList{"localhost"} << QStringList{"127.0.0.1"};
    QTest::newRow("nothing asked") << QStringList() << QStringList();
}

void TestHostLookup::namesTheSystemKnows()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, first);
    const auto found = HostLookup::lookUp(names, 5000);
    QCOMPARE(found.size(), names.size());
    if (names.isEmpty())
        return;
    QVERIFY(found[0].has_value());
    QStringList texts;
    for (const QHostAddress& address : *found[0])
        texts << address.toString();
    for (const QString& expected : first)
        QVERIFY2(texts.contains(expected), qPrintable(texts.join(' ')));
    for (const auto& each : found)
        QVERIFY(each.has_value() && !each->isEmpty());
}

// With a name server that takes every query and answers none, the resolver
// alone would wait seconds per attempt; the lookup ends at its deadline,
// with what it knows.
void TestHostLookup::silentNameServerCostsOnlyTheDeadline()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        QSKIP("needs root and unshare(1) for namespaces of its own");
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString resolvConf = dir.filePath(QStringLiteral("resolv.conf"));
    QFile conf(resolvConf);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    conf.close();

    QProcess probe;
    probe.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("sh"),
                          QStringLiteral("-c"),
                          QStringLiteral("mount --bind \"$0\" /etc/resolv.conf && exec \"$1\""),
                          resolvConf, QStringLiteral(HOST_LOOKUP_PROBE)});
    QVERIFY(probe.waitForFinished(30000));
    const QByteArray out = probe.readAllStandardOutput().trimmed();
    if (probe.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("no namespaces here: ") +
                         QString::fromUtf8(probe.readAllStandardError())));
    const QList<QByteArray> fields = out.split(' ');
    QCOMPARE(fields.size(), 3);
    QVERIFY2(fields[0].toInt() < 2000, out.constData());
    QCOMPARE(fields[1], QByteArray("none"));
    QCOMPARE(fields[2], QByteArray("127.0.0.1"));
}
