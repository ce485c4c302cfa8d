#include "TestPlanFileChecks.h"

#include "plan/PendingFileChecks.h"
#include "plan/PlanFileChecks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // On failure this leaves only the helper; the calling test carries on, already marked as
    // failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

void TestPlanFileChecks::resultsComeInListOrder_data()
{
    QTest::addColumn<int>("threads");
    // clang-format off
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
    // The list holds 40 checks, so 64 threads cannot all get one.
    QTest::newRow("more threads than checks") << 64;
    // clang-format on
}

// Larger files are checked first, yet every result lands at its own entry
// and is handed on in list order, only once it is there.
void TestPlanFileChecks::resultsComeInListOrder()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QList<PlanFileChecks::Check> checks;
    QList<int> expected; // 0 nothing passes, 1 installed, 2 fetched, 3 exists
    for (int i = 0; i < 40; ++i) {
        PlanFileChecks::Check check;
        // Sizes grow along the list: the scheduling order is its reverse.
        const QByteArray bytes(100 * i + 1, char('a' + i % 26));
        check.size = quint64(bytes.size());
        check.installedPath = dir.filePath(QStringLiteral("i%1").arg(i));
        check.fetchedPath = dir.filePath(QStringLiteral("f%1").arg(i));
        // Both sums are the same, so only the files written below decide the outcome.
        check.installedMd5 = check.fetchedMd5 = md5(bytes);
        int outcome = i % 4;
        switch (outcome) {
        case 0:
            write(check.installedPath, bytes + "damaged");
            break;
        case 1:
            write(check.installedPath, bytes);
            write(check.fetchedPath, "never looked at");
            break;
        case 2:
            write(check.fetchedPath, bytes);
            break;
        case 3:
            // Entries 7, 15, 23, 31 and 39 get a file to find; 3, 11, 19, 27 and 35 get none and
            // expect 0.
            check.deleteEntry = true;
            if (i % 8 == 7)
                write(check.installedPath, "obsolete");
            else
                outcome = 0;
            break;
        }
        checks << check;
        expected << outcome;
    }

    QList<qsizetype> handed;
    PlanFileChecks::run(checks, threads, [&](qsizetype i) {
        const PlanFileChecks::Check& check = checks.at(i);
        const int got = check.deleteEntry       ? (check.exists ? 3 : 0)
                        : check.installedPasses ? 1
                        : check.fetchedPasses   ? 2
                                                : 0;
        // A mismatch returns from the lambda before the index is noted, so the size comparison
        // after the run fails too.
        QCOMPARE(got, expected.at(i));
        handed << i;
    });
    QCOMPARE(handed.size(), checks.size());
    for (qsizetype i = 0; i < handed.size(); ++i)
        QCOMPARE(handed.at(i), i);
}

void TestPlanFileChecks::pendingChecksReportOnce_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("forgotten");
    // clang-format off
    QTest::newRow("outcomes reported") << false << false;
    QTest::newRow("stopped: every hash fails") << true << false;
    QTest::newRow("wish taken back: nothing reported") << false << true;
    // clang-format on
}

// The wish is made before any check starts, so each row is the same on any
// machine: a report after the last check, or none once taken back.
void TestPlanFileChecks::pendingChecksReportOnce()
{
    QFETCH(bool, stopped);
    QFETCH(bool, forgotten);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QList<PendingFileChecks::Entry> entries;
    for (int i = 0; i < 5; ++i) {
        const QByteArray bytes(1000 * (i + 1), char('a' + i));
        PendingFileChecks::Entry entry;
        entry.check.size = quint64(bytes.size());
        entry.check.installedPath = dir.filePath(QStringLiteral("i%1").arg(i));
        entry.check.installedMd5 = md5(i == 2 ? bytes + "changed" : bytes);
        entry.check.fetchedPath = dir.filePath(QStringLiteral("f%1").arg(i));
        entry.check.fetchedMd5 = entry.check.installedMd5;
        write(entry.check.installedPath, bytes);
        entries.append(entry);
    }
    QObject context;
    int reports = 0;
    {
        PendingFileChecks pending(entries);
        pending.whenFinished(&context, [&reports] { ++reports; });
        if (stopped)
            pending.stop();
        if (forgotten)
            pending.forget();
        pending.start(3);
        if (!forgotten) {
            QTRY_COMPARE(reports, 1);
            QList<quint64> sizes;
            for (const PendingFileChecks::Entry& entry : pending.entries()) {
                sizes.append(entry.check.size);
                const bool current = entry.check.size != 3000;
                QCOMPARE(entry.check.installedPasses, current && !stopped);
                QVERIFY(!entry.check.fetchedPasses);
            }
            // The largest first.
            QCOMPARE(sizes, (QList<quint64>{5000, 4000, 3000, 2000, 1000}));
        }
    }
    // Its threads are joined; anything it posted has arrived.
    QCoreApplication::processEvents();
    QCOMPARE(reports, forgotten ? 0 : 1);
}

void TestPlanFileChecks::onlyLargeFilesOfTheRightSizeWait_data()
{
    QTest::addColumn<QString>("installed"); // "file", "dir", "link" or "none"
    QTest::addColumn<qint64>("installedSize");
    QTest::addColumn<quint64>("listedSize");
    QTest::addColumn<bool>("deleteEntry");
    QTest::addColumn<bool>("waits");
    const qint64 large = qint64(PendingFileChecks::Threshold);
    // clang-format off
    QTest::newRow("large, right size") << "file" << large << quint64(large) << false << true;
    QTest::newRow("large, through a link") << "link" << large << quint64(large) << false << true;
    QTest::newRow("large, other size") << "file" << large << quint64(large + 1) << false << false;
    QTest::newRow("small, right size") << "file" << large - 1 << quint64(large - 1) << false << false;
    QTest::newRow("not installed") << "none" << large << quint64(large) << false << false;
    QTest::newRow("a directory") << "dir" << large << quint64(large) << false << false;
    QTest::newRow("an obsolete file") << "file" << large << quint64(large) << true << false;
    // clang-format on
}

void TestPlanFileChecks::onlyLargeFilesOfTheRightSizeWait()
{
    QFETCH(QString, installed);
    QFETCH(qint64, installedSize);
    QFETCH(quint64, listedSize);
    QFETCH(bool, deleteEntry);
    QFETCH(bool, waits);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    PlanFileChecks::Check check;
    check.installedPath = dir.filePath(QStringLiteral("installed"));
    check.size = listedSize;
    check.deleteEntry = deleteEntry;
    const QString target = installed == QLatin1String("link") ? dir.filePath(QStringLiteral("t"))
                                                              : check.installedPath;
    if (installed == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(target));
    } else if (installed != QLatin1String("none")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(installedSize));
    }
    if (installed == QLatin1String("link"))
        QVERIFY(QFile::link(target, check.installedPath));
    QCOMPARE(PendingFileChecks::mayWait(check), waits);
}

void TestPlanFileChecks::pipesFailWithoutWaiting_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("a FIFO at the name") << false;
    QTest::newRow("a link to a FIFO") << true;
}

// A FIFO where an installed file should be is not current, and its check
// must not wait for a writer that never comes.
void TestPlanFileChecks::pipesFailWithoutWaiting()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    PlanFileChecks::Check check;
    check.installedPath = throughLink ? dir.filePath(QStringLiteral("link")) : fifo;
    if (throughLink)
        QVERIFY(QFile::link(fifo, check.installedPath));
    check.installedMd5 = md5(QByteArray());
    check.fetchedPath = dir.filePath(QStringLiteral("fetched"));
    check.fetchedMd5 = check.installedMd5;

    std::atomic<bool> ended{false};
    std::thread checking([&] {
        PlanFileChecks::runOne(check);
        ended = true;
    });
    const bool endedInTime = QTest::qWaitFor([&] { return ended.load(); }, 5000);
    if (!endedInTime) {
        // Lets a check that waits for a writer go, so that the test ends.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    checking.join();
    QVERIFY(endedInTime);
    QVERIFY(!check.installedPasses);
    QVERIFY(!check.fetchedPasses);
}
