/*
 * Checks how Mirrors reads its list from ini files, hands out download slots and drops mirrors
 * that fail. The tests write a small ini into a temporary directory, load it with initDefault or
 * initAlpha, then drive the object through getRandomMirror, releaseMirror and addMirrorError. A
 * successful pick takes one slot, which stays in use until it is released or the mirror is
 * removed. Everything runs synchronously, so results and signals can be compared right after each
 * call.
 */
#include "TestMirrors.h"

#include "download/Mirrors.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The QFile closes on return, which flushes the content before Mirrors opens the path. A failed
// write marks the test as failed but does not leave it: qFail only records the failure, and the
// path is returned all the same.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        QTest::qFail(qPrintable(QStringLiteral("cannot write fixture ") + path), __FILE__,
                     __LINE__);
    return path;
}

struct LoadedMirrors
{
    QTemporaryDir dir;
    Mirrors mirrors;
    explicit LoadedMirrors(const QByteArray& ini, int version = 31)
    {
        mirrors.initDefault(writeFile(dir, "mirrors.ini", ini), version);
    }
};

// For tests that own their directory and Mirrors object and want to load into it after
// construction.
void addMirror(Mirrors& mirrors, const QTemporaryDir& dir, const QByteArray& ini)
{
    mirrors.initDefault(writeFile(dir, "mirrors.ini", ini), 1);
}

} // namespace

void TestMirrors::loadsMirrorsIni_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QList<int>>("slotCounts");

    // clang-format off
    QTest::newRow("http mixed case and ftp") << QByteArray("[mirrors]\nsize=2\n1\\mirror=one\n2\\mirror=two\n" "[one]\nurl=HtTp://one.example/pub\n[two]\nurl=ftp://two.example/pub/\n") << QStringList{"one", "two"} << QStringList{"HtTp://one.example/pub/31", "ftp://two.example/pub/31"} << QList<int>{3, 1};
    QTest::newRow("https gets three slots") << QByteArray("[mirrors]\nsize=1\n1\\mirror=s\n[s]\nurl=https://s.example\n") << QStringList{"s"} << QStringList{"https://s.example/31"} << QList<int>{3};
    // A listed name without a url is kept: its URL is just the version part, and it has one slot.
    QTest::newRow("listed without a group") << QByteArray("[mirrors]\nsize=1\n1\\mirror=lonely\n") << QStringList{"lonely"} << QStringList{"/31"} << QList<int>{1};
    QTest::newRow("group not listed is ignored") << QByteArray("[mirrors]\nsize=1\n1\\mirror=a\n[a]\nurl=http://a\n[b]\nurl=http://b\n") << QStringList{"a"} << QStringList{"http://a/31"} << QList<int>{3};
    // Number 2 has a key, though not the one for the name, so it still yields a mirror, with an
    // empty name.
    QTest::newRow("entry without a name") << QByteArray("[mirrors]\nsize=2\n1\\mirror=a\n2\\other=x\n[a]\nurl=http://a\n") << QStringList{"a", ""} << QStringList{"http://a/31", "/31"} << QList<int>{3, 1};
    QTest::newRow("no mirrors group") << QByteArray("[a]\nurl=http://a\n") << QStringList{} << QStringList{} << QList<int>{};
    QTest::newRow("missing file") << QByteArray() << QStringList{} << QStringList{} << QList<int>{};
    // The length is given because the data starts with a zero byte, where a constructor taking
    // only a char pointer would stop.
    QTest::newRow("garbage bytes") << QByteArray("\x00\xff[mirrors\n=\n\\\\\n;;size=9\n", 20) << QStringList{} << QStringList{} << QList<int>{};
    QTest::newRow("url of another scheme") << QByteArray("[mirrors]\nsize=1\n1\\mirror=f\n[f]\nurl=file:///srv/mirror\n") << QStringList{"f"} << QStringList{"file:///srv/mirror/31"} << QList<int>{1};
    QTest::newRow("short scheme prefix") << QByteArray("[mirrors]\nsize=1\n1\\mirror=h\n[h]\nurl=http:/x\n") << QStringList{"h"} << QStringList{"http:/x/31"} << QList<int>{1};
    // clang-format on
}

void TestMirrors::loadsMirrorsIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, names);
    QFETCH(QStringList, urls);
    QFETCH(QList<int>, slotCounts);

    QTemporaryDir dir;
    Mirrors mirrors;
    // Only the "missing file" row has a null array, so its path names a file that is never
    // written. Loading must still return true, as it does for garbage: an unreadable list is an
    // empty list, not an error.
    const QString path = ini.isNull() ? dir.filePath("absent.ini") : writeFile(dir, "m.ini", ini);
    QVERIFY(mirrors.initDefault(path, 31));
    const QList<FTPSiteAccessData>& list = mirrors.getMirrorList();
    QCOMPARE(list.size(), names.size());
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(list[i].name, names[i]);
        // QString compares null and empty as equal, so the line above cannot tell them apart. The
        // difference matters because a null name stands for holding no mirror.
        QVERIFY(!list[i].name.isNull());
        QCOMPARE(list[i].url, urls[i]);
        QCOMPARE(list[i].maxUseCount, slotCounts[i]);
        QCOMPARE(list[i].timeoutTicks, 15);
        QCOMPARE(list[i].useCount, 0);
    }
}

// A usable value n allows n failures and the next one removes the mirror, so 2 gives 3. Zero,
// negative or unreadable values fall back to an allowance of 5, which gives 6. The value
// 4294967298 is 2^32 + 2 and would become 2 if cut to 32 bits; the expected 6 shows that it counts
// as out of range.
void TestMirrors::retriesAllowance_data()
{
    QTest::addColumn<QByteArray>("retries");
    QTest::addColumn<int>("failuresToRemove");
    QTest::newRow("absent") << QByteArray() << 6;
    QTest::newRow("zero") << QByteArray("0") << 6;
    QTest::newRow("negative") << QByteArray("-3") << 6;
    QTest::newRow("letters") << QByteArray("abc") << 6;
    QTest::newRow("two") << QByteArray("2") << 3;
    // clang-format off
    QTest::newRow("wraps round to two") << QByteArray("4294967298") << 6;
    QTest::newRow("far out of range") << QByteArray("99999999999") << 6;
    // The quotes keep the blanks in the ini value, so this row shows that blanks around the number
    // are accepted, while "1 2" below is not.
    QTest::newRow("spaced two") << QByteArray("\" 2 \"") << 3;
    QTest::newRow("signed two") << QByteArray("+2") << 3;
    QTest::newRow("minus zero") << QByteArray("-0") << 6;
    QTest::newRow("inner space") << QByteArray("1 2") << 6;
    QTest::newRow("hexadecimal") << QByteArray("0x2") << 6;
    // clang-format on
}

void TestMirrors::retriesAllowance()
{
    QFETCH(QByteArray, retries);
    QFETCH(int, failuresToRemove);
    QByteArray ini = "[mirrors]\nsize=1\n1\\mirror=m\n[m]\nurl=http://m\n";
    if (!retries.isNull())
        ini += "retries=" + retries + "\n";
    LoadedMirrors fixture(ini);
    Mirrors& mirrors = fixture.mirrors;
    QSignalSpy messages(&mirrors, &Mirrors::message);

    // Failures below the limit return 0, leave the mirror in the list and send no message. With an
    // allowance of 2 this loop makes two of them, and the call after it removes the mirror.
    for (int i = 1; i < failuresToRemove; ++i)
        QCOMPARE(mirrors.addMirrorError("m"), 0);
    QCOMPARE(mirrors.getMirrorList().size(), 1);
    QCOMPARE(messages.size(), 0);
    mirrors.addMirrorError("m");
    QVERIFY(mirrors.getMirrorList().isEmpty());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QString("Mirror m failed too many times, removing"));
}

// The size is only an upper limit on the numbers accepted. A number without any key yields no
// mirror, and a size of 2147483647 must not cost time or memory in proportion.
void TestMirrors::arrayNumbersWithoutEntries_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("names");

    // clang-format off
    QTest::newRow("size beyond the entries, one missing inside")
        << QByteArray("[mirrors]\nsize=2147483647\n1\\mirror=a\n3\\mirror=c\n") << QStringList{"a", "c"};
    QTest::newRow("one entry with a far number")
        << QByteArray("[mirrors]\nsize=50000000\n50000000\\mirror=far\n") << QStringList{"far"};
    // Number 2 exists in the file but lies above size=1, so it is dropped.
    QTest::newRow("entry beyond the size")
        << QByteArray("[mirrors]\nsize=1\n1\\mirror=a\n2\\mirror=b\n") << QStringList{"a"};
    // "01" and "+2" must not be taken for 1 and 2, although both would convert to those numbers.
    QTest::newRow("number not in its plain form")
        << QByteArray("[mirrors]\nsize=2\n01\\mirror=zero\n+2\\mirror=plus\n") << QStringList{};
    // clang-format on
}

void TestMirrors::arrayNumbersWithoutEntries()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, names);

    LoadedMirrors fixture(ini);
    QStringList loaded;
    for (const FTPSiteAccessData& mirror : fixture.mirrors.getMirrorList())
        loaded.append(mirror.name);
    // The order is compared too: mirrors come in the order of their numbers.
    QCOMPARE(loaded, names);
}

// Two http mirrors and one ftp mirror have 3 + 3 + 1 = 7 slots. Seven picks must therefore fill
// all of them whatever the random order, and the eighth must report that all are busy.
void TestMirrors::slotsBoundTheChoice()
{
    LoadedMirrors fixture("[mirrors]\nsize=3\n1\\mirror=a\n2\\mirror=b\n3\\mirror=c\n"
                          "[a]\nurl=http://a\n[b]\nurl=http://b\n[c]\nurl=ftp://c\n");
    Mirrors& mirrors = fixture.mirrors;
    QMap<QString, int> taken;
    for (int i = 0; i < 7; ++i) {
        FTPSiteAccessData out;
        QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::MirrorFound));
        ++taken[out.name];
        // The copy handed out already counts the slot just taken, so the first pick of a mirror
        // shows 1.
        QCOMPARE(out.useCount, taken[out.name]);
    }
    QCOMPARE(taken, (QMap<QString, int>{{"a", 3}, {"b", 3}, {"c", 1}}));
    FTPSiteAccessData out;
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::AllMirrorsBusy));

    // The freed slot is the only one in the list, which makes the next random pick certain.
    mirrors.releaseMirror("b");
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::MirrorFound));
    QCOMPARE(out.name, QString("b"));
}

void TestMirrors::choiceIsWeightedByFreeSlots()
{
    // Free slots 3, 0 and 1: the second is never chosen, the first about
    // three times as often as the third.
    LoadedMirrors fixture("[mirrors]\nsize=3\n1\\mirror=a\n2\\mirror=b\n3\\mirror=c\n"
                          "[a]\nurl=http://a\n[b]\nurl=ftp://b\n[c]\nurl=ftp://c\n");
    Mirrors& mirrors = fixture.mirrors;
    FTPSiteAccessData hold;
    // Picks until the single slot of b is held and gives back every other pick, so a and c are
    // entirely free again when the counting starts.
    while (hold.name != "b") {
        QCOMPARE(mirrors.getRandomMirror(hold), int(Mirrors::MirrorFound));
        if (hold.name != "b")
            mirrors.releaseMirror(hold.name);
    }
    // A fixed seed makes the sequence of std::rand, and with it counts drawn from it, repeatable.
    std::srand(1);
    QMap<QString, int> chosen;
    for (int i = 0; i < 4000; ++i) {
        FTPSiteAccessData out;
        QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::MirrorFound));
        ++chosen[out.name];
        // Releasing at once keeps the free slots at 3, 0 and 1 for each pick. About 3000 picks of
        // a and 1000 of c are expected from 4000, so the limits below leave wide room for chance.
        mirrors.releaseMirror(out.name);
    }
    QCOMPARE(chosen.value("b"), 0);
    QVERIFY2(chosen.value("a") > 2 * chosen.value("c"), qPrintable(QString::number(chosen["a"])));
    QVERIFY(chosen.value("c") > 500);
}

// Both calls return NoMirrors, but only the first sends the message, so repeated polling does not
// flood the log.
void TestMirrors::emptyListReportsOnce()
{
    Mirrors mirrors;
    QSignalSpy messages(&mirrors, &Mirrors::message);
    FTPSiteAccessData out;
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::NoMirrors));
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::NoMirrors));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(),
             QString("There are no (more) known working mirrors available"));
}

// The alpha list has one mirror with a single slot, although an http url in mirrors.ini would get
// three. It has no allowance either: the first error removes it, even with its slot still taken,
// so the result changes from AllMirrorsBusy to NoMirrors.
void TestMirrors::alphaMirror()
{
    QTemporaryDir dir;
    Mirrors mirrors;
    QVERIFY(mirrors.initAlpha(
        writeFile(dir, "update.ini", "[Channel]\nalpha=http://alpha.example/builds\n"), 1400));
    QCOMPARE(mirrors.getMirrorList().size(), 1);
    const FTPSiteAccessData alpha = mirrors.getMirrorList().first();
    QCOMPARE(alpha.name, QString("Alpha Channel"));
    QCOMPARE(alpha.url, QString("http://alpha.example/builds/1400"));
    QCOMPARE(alpha.maxUseCount, 1);

    FTPSiteAccessData out;
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::MirrorFound));
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::AllMirrorsBusy));
    mirrors.addMirrorError("Alpha Channel");
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::NoMirrors));
}

// An empty value counts as a missing key. Unlike initDefault with an absent file, initAlpha then
// returns false and emits fatalError, leaving the list empty.
void TestMirrors::alphaKeyMissingIsFatal()
{
    QTemporaryDir dir;
    Mirrors mirrors;
    QSignalSpy fatal(&mirrors, &Mirrors::fatalError);
    QVERIFY(!mirrors.initAlpha(writeFile(dir, "update.ini", "[Channel]\nalpha=\n"), 1));
    QCOMPARE(fatal.size(), 1);
    QCOMPARE(fatal[0][0].toString(),
             QString("alpha parameter in channel section in update ini file not found"));
    QVERIFY(mirrors.getMirrorList().isEmpty());
}

void TestMirrors::unknownNamesChangeNothing()
{
    QTemporaryDir dir;
    Mirrors mirrors;
    // One mirror listed without a name: a download holding no mirror passes
    // the null name, which must not reach it.
    addMirror(mirrors, dir, "[mirrors]\nsize=1\n1\\other=x\n");
    FTPSiteAccessData out;
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::MirrorFound));
    QCOMPARE(out.name, QString(""));
    // A null QString equals the empty name of the loaded mirror, so a lookup by comparison alone
    // would find it. Each call must instead return -1 and leave the slot taken above in use.
    for (const QString& name : {QString(), QString("gone")}) {
        mirrors.releaseMirror(name);
        QCOMPARE(mirrors.addMirrorError(name), -1);
        QCOMPARE(mirrors.removeMirror(name), -1);
        QCOMPARE(mirrors.getMirrorIndex(name), -1);
    }
    QCOMPARE(mirrors.getMirrorList().size(), 1);
    QCOMPARE(mirrors.getMirrorList()[0].useCount, 1);
    QCOMPARE(mirrors.getMirrorList()[0].errorCount, 0);
    // The name from the pick is empty but not null, so this release does reach the mirror.
    mirrors.releaseMirror(out.name);
    QCOMPARE(mirrors.getMirrorList()[0].useCount, 0);
}

// Four picks out of six slots can fall on a and b in different ways, so the expected sums are
// derived from what a holds. With 3 on a and 1 on b, removing a leaves 3 slots with 1 in use.
void TestMirrors::removingABusyMirrorShrinksTheSums()
{
    LoadedMirrors fixture("[mirrors]\nsize=2\n1\\mirror=a\n2\\mirror=b\n"
                          "[a]\nurl=http://a\n[b]\nurl=http://b\n");
    Mirrors& mirrors = fixture.mirrors;
    FTPSiteAccessData out;
    for (int i = 0; i < 4; ++i)
        mirrors.getRandomMirror(out);
    int slotsTotal = 0, used = 0;
    mirrors.calcUseStats(slotsTotal, used);
    QCOMPARE(slotsTotal, 6);
    QCOMPARE(used, 4);
    // Read before the removal, after which index 0 is b.
    const int usedOnA = mirrors.getMirrorList()[0].useCount;
    QCOMPARE(mirrors.removeMirror("a"), 0);
    // The variables still hold 6 and 4 here, so the result of 3 slots also shows that calcUseStats
    // sets its outputs and does not add to them.
    mirrors.calcUseStats(slotsTotal, used);
    QCOMPARE(slotsTotal, 3);
    QCOMPARE(used, 4 - usedOnA);
    // A download may release its mirror after the removal; that must not lower the count of the
    // one that is left.
    mirrors.releaseMirror("a");
    mirrors.calcUseStats(slotsTotal, used);
    QCOMPARE(used, 4 - usedOnA);
}
