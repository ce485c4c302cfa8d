/*
 * Builds a list of 40 file checks over a temporary directory, runs them with a varying number of
 * threads and compares each result with the one its files were set up to give. The row's thread
 * count goes to PlanFileChecks::run, which fills in the list entries that the callback then reads.
 * The expected outcomes sit in a parallel list under the same index.
 */
#include "TestPlanFileChecks.h"

#include "plan/PlanFileChecks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
