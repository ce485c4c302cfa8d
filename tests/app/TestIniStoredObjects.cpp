/*
 * Checks which line of an INI text is reported as the first one with a stored object in a value.
 * Lines count from 1, and 0 means that none was found.
 */
#include "TestIniStoredObjects.h"

#include "app/IniStoredObjects.h"

#include <QtTest>

void TestIniStoredObjects::firstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");

    // clang-format off
    QTest::newRow("plain values") << QByteArray("[a]\nx=1\ny=http://u@host/p\n") << 0;
    QTest::newRow("a stored object") << QByteArray("[a]\nx=1\ny=@Variant(\\0\\0\\0\\v2)\n") << 3;
    QTest::newRow("after spaces and a quote") << QByteArray("[a]\nx= \"@ByteArray(x)\"\n") << 2;
    QTest::newRow("in a piece of a list") << QByteArray("x=1, @Invalid()\n") << 1;
    QTest::newRow("in a key or a section, not a value") << QByteArray("[@a]\n@k=1\n") << 0;
    QTest::newRow("in a comment") << QByteArray("; y=@Variant(x)\n") << 0;
    // clang-format on
}

void TestIniStoredObjects::firstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QCOMPARE(IniStoredObjects::firstLine(content), line);
}
