#include "TestInstallRecovery.h"

#include "ImmutableFlag.h"
#include "InstallFixture.h"
#include "InterruptedInstallation.h"
#include "ManualTask.h"
#include "RootOverride.h"
#include "SignalRecorder.h"
#include "SmallDisk.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "app/Configuration.h"
#include "fileops/FileRenameTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "fileops/InstallRecovery.h"
#include "fileops/JournalCodec.h"
#include "fileops/RollbackDataList.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QFile>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString Undoing = QStringLiteral("Undoing an interrupted installation");
const QString Completing = QStringLiteral("Completing an interrupted installation");

// The recovery of `session`, with the texts it logs.
InstallRecovery::Outcome recover(const QString& session, QStringList* messages)
{
    ManualTask target(nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&target, QStringLiteral("r"));
    const InstallRecovery::Outcome outcome = InstallRecovery::recover(session, &target);
    *messages = messagesOf(recorder, QStringLiteral("r"));
    return outcome;
}

QByteArray readAll(const QString& path)
{
    return treebuilder::readFile(path);
}

constexpr qint64 Page = 4096;
constexpr qint64 MarkBytes = 13;

// Records a directory step that is never taken, with a path whose length
// makes the journal end `before` bytes (give or take one) short of the end
// of a page; returns its id.
int announcePadding(InstallJournal& journal, const QString& root, const QString& session,
                    qint64 before)
{
    constexpr qint64 EmptyDirRecord = 22; // header and fields, without the path's characters
    const qint64 end = InstallJournal::read(session).end;
    qint64 target = (end / Page + 1) * Page - before;
    if (target - end < EmptyDirRecord + 20)
        target += Page;
    const QString padding = root + "pad/" + QString((target - end - EmptyDirRecord) / 2 - 4, 'p');
    return journal.announce(RollbackData(RollbackData::CreateDir, padding));
}

// Writes a file that takes every byte left on the disk at `path`'s file
// system.
bool fillDisk(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(int(Page), 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// A journal in the fixture's session that has recorded the creation of
// `names` below its root.
bool announceCreations(InstallJournal& journal, const InstallFixture& fixture,
                       std::initializer_list<const char*> names)
{
    if (!journal.create(fixture.session))
        return false;
    for (const char* name : names)
        if (journal.announce(
                RollbackData(RollbackData::CreateFile, fixture.root + QLatin1String(name))) < 0)
            return false;
    return true;
}

} // namespace

void TestInstallRecovery::unfinishedInstallationIsUndone_data()
{
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("undone");
    QTest::addColumn<int>("marked");

    using I = InterruptedInstallation;
    // clang-format off
    QTest::newRow("directory recorded, not made")            << 0 << int(I::Recorded)    << 0 << 0;
    QTest::newRow("directory made")                          << 1 << int(I::NotStarted)  << 0 << 0;
    QTest::newRow("set-aside recorded, not done")            << 1 << int(I::Recorded)    << 0 << 0;
    QTest::newRow("earlier copy set aside")                  << 2 << int(I::NotStarted)  << 0 << 0;
    QTest::newRow("move aside recorded, not done")           << 2 << int(I::Recorded)    << 0 << 0;
    QTest::newRow("installed file moved aside")              << 3 << int(I::NotStarted)  << 0 << 0;
    QTest::newRow("new file recorded, not begun")            << 3 << int(I::Recorded)    << 0 << 0;
    QTest::newRow("new file half written")                   << 3 << int(I::HalfWritten) << 0 << 0;
    QTest::newRow("new file in place")                       << 4 << int(I::NotStarted)  << 0 << 0;
    QTest::newRow("file in a new directory half written")    << 4 << int(I::HalfWritten) << 0 << 0;
    QTest::newRow("every file in place, no commit")          << 5 << int(I::NotStarted)  << 0 << 0;
    QTest::newRow("undo: newest step undone, not recorded")  << 5 << int(I::NotStarted)  << 1 << 0;
    QTest::newRow("undo: new file removed and recorded")     << 4 << int(I::NotStarted)  << 1 << 1;
    // The case that makes the marks matter: the installed file is back in
    // its place, and undoing the new file's creation again would remove it.
    QTest::newRow("undo: old copy back, not recorded")       << 4 << int(I::NotStarted)  << 2 << 1;
    QTest::newRow("undo: old copy back and recorded")        << 4 << int(I::NotStarted)  << 2 << 2;
    QTest::newRow("undo: earlier copy back, not recorded")   << 5 << int(I::NotStarted)  << 4 << 3;
    // clang-format on
}

// A run killed at any point of the installation, or of its undo, leaves a
// journal from which the next run restores the tree as it was, to the byte:
// steps that were never taken and undos already done are passed over
// without a word, scratch files go, and so does the journal.
void TestInstallRecovery::unfinishedInstallationIsUndone()
{
    QFETCH(int, taken);
    QFETCH(int, next);
    QFETCH(int, undone);
    QFETCH(int, marked);

    InstallFixture fixture;
    InterruptedInstallation installation(fixture.root, fixture.session);
    installation.layOut();
    const TreeSnapshot before = fixture.snapshot();
    QVERIFY(installation.take(taken, InterruptedInstallation::Next(next)));
    QVERIFY(installation.undoNewest(undone, marked));
    installation.close();

    QStringList messages;
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::Undone);
    QCOMPARE(messages, QStringList{Undoing});
    const TreeSnapshot after = fixture.snapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QVERIFY(!InstallJournal::existsIn(fixture.session));
    // Nothing left to do for the run after.
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::NothingFound);
    QVERIFY(messages.isEmpty());
}

void TestInstallRecovery::tornLastRecordEndsTheJournal_data()
{
    QTest::addColumn<int>("cut");     // bytes taken off the end of the journal's records
    QTest::addColumn<int>("flipped"); // a byte flipped this far before their end; -1: none

    // clang-format off
    QTest::newRow("last record cut in half")      << 20 << -1;
    QTest::newRow("only its length left")         << 33 << -1;
    QTest::newRow("a byte of its path flipped")   << 0  << 5;
    // clang-format on
}

// A record is synced before its step is taken, so a torn record is the
// last one, and its step never happened: the journal ends before it, and
// the steps before it are undone.
void TestInstallRecovery::tornLastRecordEndsTheJournal()
{
    QFETCH(int, cut);
    QFETCH(int, flipped);

    InstallFixture fixture;
    InterruptedInstallation installation(fixture.root, fixture.session);
    installation.layOut();
    const TreeSnapshot before = fixture.snapshot();
    QVERIFY(installation.take(3));
    const qint64 sound = InstallJournal::read(fixture.session).end;
    // The move of lib/a.dylib to its scratch name's neighbour is recorded,
    // then the record damaged as an interruption would leave it.
    QVERIFY(installation.take(3, InterruptedInstallation::Recorded));
    installation.close();
    const QString journalPath = InstallJournal::pathIn(fixture.session);
    QByteArray bytes = readAll(journalPath);
    const qint64 end = InstallJournal::read(fixture.session).end;
    QVERIFY(end > sound);
    bytes.truncate(end - cut);
    if (flipped >= 0)
        bytes[end - 1 - flipped] = char(bytes[end - 1 - flipped] ^ 0x20);
    treebuilder::writeFile(fixture.session, InstallJournal::FileName, bytes, 0600);

    const InstallJournal::Contents contents = InstallJournal::read(fixture.session);
    QCOMPARE(contents.end, sound);
    QCOMPARE(contents.activeSteps.size(), 3);
    QStringList messages;
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::Undone);
    QCOMPARE(messages, QStringList{Undoing});
    const TreeSnapshot after = fixture.snapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

void TestInstallRecovery::damagedRecordInTheMiddle_data()
{
    QTest::addColumn<bool>("committed");
    QTest::addColumn<int>("record"); // which record is damaged, the begin record being 0
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("outcome");

    const int damaged = InstallRecovery::Damaged;
    // clang-format off
    QTest::newRow("a step's path, steps after it")   << false << 2 << "payload"  << damaged;
    QTest::newRow("a step's length, steps after it") << false << 2 << "length"   << damaged;
    QTest::newRow("a step's checksum")               << false << 1 << "checksum" << damaged;
    QTest::newRow("the begin record")                << false << 0 << "payload"  << damaged;
    // Complete before the damage mattered: nothing is undone any more.
    QTest::newRow("a step before the commit")        << true  << 3 << "payload"  << int(InstallRecovery::Completed);
    // clang-format on
}

// A record that does not pass its check, with sound records after it, was
// not torn by an interruption: something damaged the journal. Undoing the
// steps before it would leave the later ones in place without a record;
// the recovery changes nothing, keeps the journal and says where it is
// damaged. A journal committed after the damage is completed as usual.
void TestInstallRecovery::damagedRecordInTheMiddle()
{
    QFETCH(bool, committed);
    QFETCH(int, record);
    QFETCH(QString, damage);
    QFETCH(int, outcome);

    InstallFixture fixture;
    InterruptedInstallation installation(fixture.root, fixture.root);
    installation.layOut();
    QVERIFY(committed ? installation.complete() : installation.take(4));
    installation.close();
    const QString journalPath = InstallJournal::pathIn(fixture.root);
    QByteArray bytes = readAll(journalPath);
    const JournalCodec::Contents sound = JournalCodec::parse(bytes);
    QVERIFY(record + 1 < sound.records.size());
    const JournalCodec::Record& target = sound.records[record];
    const qint64 at = damage == "length"     ? target.offset + 2
                      : damage == "checksum" ? target.offset + 5
                                             : target.offset + target.size - 3;
    bytes[at] = char(bytes[at] ^ 0x41);
    treebuilder::writeFile(fixture.root, InstallJournal::FileName, bytes, 0600);
    TreeSnapshot expected = fixture.snapshot();
    if (committed)
        for (const QString& deletion : installation.deletions())
            expected.without(InstallFixture::key(deletion));

    const InstallJournal::Contents contents = InstallJournal::read(fixture.root);
    QCOMPARE(contents.damaged, true);
    QCOMPARE(contents.damagedAt, target.offset);
    QStringList messages;
    QCOMPARE(int(recover(fixture.root, &messages)), outcome);
    if (committed) {
        QCOMPARE(messages, QStringList{Completing});
        QVERIFY(!InstallJournal::existsIn(fixture.root));
        expected.without(InstallFixture::key(InstallJournal::FileName));
    } else {
        QCOMPARE(messages, QStringList{QStringLiteral("The journal of an interrupted installation, "
                                                      "%1, is damaged at byte %2: nothing was "
                                                      "undone or changed, and the journal was "
                                                      "kept.")
                                           .arg(journalPath)
                                           .arg(target.offset)});
        QCOMPARE(readAll(journalPath), bytes);
        // Kept, it is refused again by the next run.
        QCOMPARE(recover(fixture.root, &messages), InstallRecovery::Damaged);
    }
    const TreeSnapshot after = fixture.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
}

// A directory of the installation swapped for a link while the update
// runs: the rollback cannot reach the steps below it, so none of them is
// marked undone, and the next start, once the directory is back, undoes
// them all.
void TestInstallRecovery::stepsBehindALinkStayRecorded()
{
    InstallFixture fixture;
    InterruptedInstallation installation(fixture.root, fixture.root);
    installation.layOut();
    const TreeSnapshot before = fixture.snapshot();
    QVERIFY(installation.take(InterruptedInstallation::StepCount));
    QCOMPARE(InstallJournal::read(fixture.root).activeSteps.size(),
             InterruptedInstallation::StepCount);

    const QString lib = fixture.root + "lib";
    QVERIFY(QFile::rename(lib, fixture.root + "lib.moved"));
    QVERIFY(QFile::link(fixture.root + "lib.moved", lib));
    installation.close();
    // Rolled back as the run's own rollback does it: each undo is marked
    // only when nothing of its step is left.
    {
        InstallJournal journal;
        const InstallJournal::Contents contents = InstallJournal::read(fixture.root);
        QVERIFY(journal.reopen(fixture.root, contents));
        RollbackDataList list;
        list.setJournal(&journal);
        for (const RollbackData& step : contents.activeSteps)
            list.add(step);
        QVERIFY(!list.rollback(nullptr));
        journal.close();
    }
    // The new directory's file is gone and the directory with it; the
    // three steps below lib/ are still to be undone.
    QCOMPARE(InstallJournal::read(fixture.root).activeSteps.size(), 3);

    QVERIFY(QFile::remove(lib));
    QVERIFY(QFile::rename(fixture.root + "lib.moved", lib));
    QStringList messages;
    QCOMPARE(recover(fixture.root, &messages), InstallRecovery::Undone);
    const TreeSnapshot after = fixture.snapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

// Once committed, an interruption during the deletions is finished by
// deleting what was left: the new files stay.
void TestInstallRecovery::committedInstallationIsCompleted()
{
    InstallFixture fixture;
    InterruptedInstallation installation(fixture.root, fixture.session);
    installation.layOut();
    QVERIFY(installation.complete());
    installation.close();
    // One of the deletions had been done.
    QVERIFY(QFile::remove(installation.path(installation.deletions().first())));
    TreeSnapshot expected = fixture.snapshot();
    for (const QString& deletion : installation.deletions())
        expected.without(InstallFixture::key(deletion));

    QVERIFY(InstallRecovery::pathsToRestore(fixture.session).isEmpty());
    QStringList messages;
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::Completed);
    QCOMPARE(messages, QStringList{Completing});
    const TreeSnapshot after = fixture.snapshot();
    QVERIFY2(after == expected, qPrintable(after.diff(expected)));
    QCOMPARE(readAll(installation.path("lib/a.dylib")), InterruptedInstallation::NewLibrary);
    QVERIFY(!InstallJournal::existsIn(fixture.session));
}

// Without RENAME_NOREPLACE a rename is a link and an unlink; interrupted
// in between, the file has both names, and the undo keeps the old one.
void TestInstallRecovery::interruptedRenameByLinkKeepsOneName()
{
    InstallFixture fixture;
    fixture.install("x.txt", "installed\n");
    const TreeSnapshot before = fixture.snapshot();
    {
        InstallJournal journal;
        QVERIFY(journal.create(fixture.session));
        QVERIFY(journal.announce(RollbackData(RollbackData::Rename, fixture.root + "x.txt",
                                              fixture.root + "_old_x.txt")) >= 0);
    }
    QVERIFY(::link(QFile::encodeName(fixture.root + "x.txt").constData(),
                   QFile::encodeName(fixture.root + "_old_x.txt").constData()) == 0);

    QStringList messages;
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::Undone);
    QCOMPARE(messages, QStringList{Undoing});
    QCOMPARE(fixture.snapshot(), before);
}

// Only a regular file of ours under the journal's name is read.
void TestInstallRecovery::journalBehindALinkIsNotRead()
{
    InstallFixture fixture;
    InterruptedInstallation installation(fixture.root, fixture.session);
    installation.layOut();
    QVERIFY(installation.take(3));
    installation.close();
    const QString journalPath = InstallJournal::pathIn(fixture.session);
    QVERIFY(QFile::rename(journalPath, fixture.dir.filePath("elsewhere")));
    QVERIFY(QFile::link(fixture.dir.filePath("elsewhere"), journalPath));
    const TreeSnapshot before = fixture.snapshot();

    QStringList messages;
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::NothingFound);
    QVERIFY(messages.isEmpty());
    QCOMPARE(fixture.snapshot(), before);
    QVERIFY(InstallRecovery::pathsToRestore(fixture.session).isEmpty());
}

// Room for the marks is reserved while the steps are recorded: a disk that
// fills up in between cannot keep an undo from being recorded, which would
// stop the rollback half-way.
void TestInstallRecovery::undosAreRecordedOnAFullDisk()
{
    SmallDisk disk(512 * 1024);
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    const QString root = disk.filePath("root/");
    const QString session = disk.filePath("session");
    treebuilder::makeDir(root, QString());
    treebuilder::makeDir(session, QString());
    RootOverride override(root);
    InterruptedInstallation installation(root, session);
    installation.layOut();
    const TreeSnapshot before = TreeSnapshot::take(root);
    QVERIFY(installation.take(InterruptedInstallation::StepCount));
    // One more step record, never taken, that ends the records just short
    // of a page: the marks then need a page of their own.
    const int padId = announcePadding(installation.getJournal(), root, session, 4);
    QVERIFY(padId >= 0);
    const qint64 padded = InstallJournal::read(session).end;
    QVERIFY2(padded / Page < (padded + MarkBytes) / Page, qPrintable(QString::number(padded)));
    QVERIFY(fillDisk(disk.filePath("filler")));

    QVERIFY(installation.getJournal().markUndone(padId));
    QVERIFY(installation.undoNewest(InterruptedInstallation::StepCount,
                                    InterruptedInstallation::StepCount));
    installation.close();
    QCOMPARE(InstallJournal::read(session).activeSteps.size(), 0);
    const TreeSnapshot after = TreeSnapshot::take(root);
    QVERIFY2(after == before, qPrintable(after.diff(before)));
}

// An uninterrupted installation leaves, in the installation root, a
// journal that records it as complete with the plan's deletions, which the
// deletion stage is about to do.
void TestInstallRecovery::stageLeavesACommittedJournal()
{
    InstallFixture fixture;
    fixture.install("lib/a.dylib", "old\n");
    QList<FileReplaceSpecification> files{fixture.plain("lib/a.dylib", "new\n"),
                                          fixture.packed("new/b.txt", "packed\n")};
    PackedPathList deletions{QStringLiteral("obsolete.txt")};
    FileReplaceListTaskSpecification stage(&files, &deletions, &fixture.configuration, nullptr,
                                           0.4);
    QVERIFY(runToEnd(&stage));
    QCOMPARE(stage.getState(), TaskSpecification::Finished);

    const InstallJournal::Contents contents = InstallJournal::read(fixture.root);
    QVERIFY(contents.committed);
    QCOMPARE(contents.deleteList.toList(), deletions.toList());
    QCOMPARE(deletions.toList(), (QStringList{"obsolete.txt", "lib/_old_a.dylib"}));
    // mkdir new, rename, create, create.
    QCOMPARE(contents.stepCount, 4);
}

// A failed installation undoes itself and records every undo: nothing is
// left for the next run.
void TestInstallRecovery::failedStageLeavesNoJournal()
{
    InstallFixture fixture;
    fixture.install("lib/a.dylib", "old\n");
    QList<FileReplaceSpecification> files{fixture.plain("lib/a.dylib", "new\n"),
                                          fixture.packed("new/b.txt", "packed\n")};
    files[1].setUnzipMd5(treebuilder::md5Hex("something else"));
    const TreeSnapshot before = fixture.snapshot();
    PackedPathList deletions;
    FileReplaceListTaskSpecification stage(&files, &deletions, &fixture.configuration, nullptr,
                                           0.4);
    QVERIFY(runToEnd(&stage));
    QCOMPARE(stage.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(fixture.snapshot(), before);
    QVERIFY(!InstallJournal::existsIn(fixture.root));
}

// Without its journal an installation could not be finished after an
// interruption; it does not start, and touches nothing.
void TestInstallRecovery::stageDoesNotStartWithoutItsJournal()
{
    InstallFixture fixture;
    fixture.install("lib/a.dylib", "old\n");
    QList<FileReplaceSpecification> files{fixture.plain("lib/a.dylib", "new\n")};
    const TreeSnapshot before = fixture.snapshot();
    ImmutableFlag frozen(fixture.root);
    if (!frozen.isSet())
        QSKIP(qPrintable(frozen.reason()));
    PackedPathList deletions;
    FileReplaceListTaskSpecification stage(&files, &deletions, &fixture.configuration, nullptr,
                                           0.4);
    SignalRecorder recorder;
    recorder.watch(&stage, "s");
    QVERIFY(runToEnd(&stage));
    QCOMPARE(stage.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(
        messagesOf(recorder, "s"),
        (QStringList{"Starting file updates", "Could not write the installation journal '" +
                                                  InstallJournal::pathIn(fixture.root) + "'"}));
    QCOMPARE(fixture.snapshot(), before);
}

// A journal that cannot grow refuses the step it was to record: on a disk
// too full for it, a step is not taken, and the log says why.
void TestInstallRecovery::fullDiskRefusesTheStep()
{
    SmallDisk disk(256 * 1024);
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    const QString root = disk.filePath("root/");
    const QString session = disk.filePath("session");
    treebuilder::writeFile(root, "a.txt", "installed\n");
    treebuilder::makeDir(session, QString());
    RootOverride override(root);
    const TreeSnapshot before = TreeSnapshot::take(root);
    InstallJournal journal;
    QVERIFY(journal.create(session));
    // The next record will need a new page.
    QVERIFY(journal.markUndone(announcePadding(journal, root, session, MarkBytes + 4)));
    QVERIFY(fillDisk(disk.filePath("filler")));

    RollbackDataList steps;
    steps.setJournal(&journal);
    FileRenameTaskSpecification rename(root + "a.txt", root + "_old_a.txt", &steps, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&rename, "r");
    rename.execute();
    QCOMPARE(rename.getState(), TaskSpecification::ErrorCanceled);
    QCOMPARE(messagesOf(recorder, "r"),
             (QStringList{"Could not write the installation journal '" + journal.path() + "'",
                          "Could not rename '" + root + "a.txt' to '" + root + "_old_a.txt'"}));
    QVERIFY(steps.isEmpty());
    RollbackData later(RollbackData::CreateFile, root + "b.txt");
    QVERIFY(!journal.announceInBackground({&later}));
    QCOMPARE(later.journalId, -1);
    QCOMPARE(TreeSnapshot::take(root), before);
    QCOMPARE(InstallJournal::read(session).activeSteps.size(), 0);
}

// The files of the installation are synced together before the commit;
// a link in a created file's place is not synced through, and is named.
void TestInstallRecovery::createdFilesAreSyncedWithoutFollowingLinks()
{
    InstallFixture fixture;
    InstallJournal journal;
    QVERIFY(announceCreations(journal, fixture, {"a.txt", "sub/b.txt", "c.txt"}));
    treebuilder::writeFile(fixture.root, "a.txt", "new\n");
    treebuilder::writeFile(fixture.root, "sub/b.txt", "new\n");
    treebuilder::writeFile(fixture.root, "c.txt", "new\n");
    QString failedPath;
    int reason = 0;
    QVERIFY(journal.syncCreatedFiles(&failedPath, &reason));

    QVERIFY(QFile::remove(fixture.root + "sub/b.txt"));
    QVERIFY(QFile::link(fixture.root + "a.txt", fixture.root + "sub/b.txt"));
    QVERIFY(QFile::remove(fixture.root + "c.txt"));
    QVERIFY(!journal.syncCreatedFiles(&failedPath, &reason));
    // The first failure in the order of the steps.
    QCOMPARE(failedPath, fixture.root + "sub/b.txt");
    QCOMPARE(reason, ELOOP);
}

// The installation hands over the files it has finished while its last
// ones are written; the commit's sync waits for those and reports their
// failures as its own.
void TestInstallRecovery::filesHandedOverEarlyAreWaitedFor()
{
    InstallFixture fixture;
    InstallJournal journal;
    QVERIFY(announceCreations(journal, fixture, {"a.txt", "b.txt", "c.txt"}));
    treebuilder::writeFile(fixture.root, "a.txt", "new\n");
    // The steps' journalIds, in the order announced: a.txt is 0, c.txt 2.
    journal.startSyncing(0);
    treebuilder::writeFile(fixture.root, "b.txt", "new\n");
    treebuilder::writeFile(fixture.root, "c.txt", "new\n");
    QString failedPath;
    int reason = 0;
    QVERIFY(journal.syncCreatedFiles(&failedPath, &reason));

    // Gone before its sync: handed over early, it still fails the commit.
    QVERIFY(QFile::remove(fixture.root + "c.txt"));
    journal.startSyncing(2);
    journal.startSyncing(7); // no such step: nothing to hand over
    QVERIFY(!journal.syncCreatedFiles(&failedPath, &reason));
    QCOMPARE(failedPath, fixture.root + "c.txt");
    QCOMPARE(reason, ENOENT);
}

// Steps recorded in the background get their ids at once and reach the
// disk in the order of the calls, also around a step recorded at once and
// a mark; the answer comes through the event loop, once all before it are
// on disk.
void TestInstallRecovery::stepsRecordedInTheBackgroundKeepTheirOrder()
{
    InstallFixture fixture;
    InstallJournal journal;
    QVERIFY(journal.create(fixture.session));
    QList<RollbackData> steps;
    for (const char* name : {"a", "b", "c", "d", "e"})
        steps << RollbackData(RollbackData::CreateFile, fixture.root + QLatin1String(name));
    QObject context;
    QList<bool> answers;
    const auto answer = [&answers](bool recorded) { answers << recorded; };

    QVERIFY(journal.announceInBackground({&steps[0]}));
    QVERIFY(journal.announceInBackground({&steps[1], &steps[2]}));
    journal.whenRecorded(&context, answer);
    QCOMPARE(steps[2].journalId, 2);
    QCOMPARE(journal.announce(steps[3]), 3);
    QVERIFY(journal.markUndone(1));
    QVERIFY(journal.announceInBackground({&steps[4]}));
    journal.whenRecorded(&context, answer);
    QCOMPARE(answers.size(), 0);
    QTRY_COMPARE(answers, (QList<bool>{true, true}));

    const InstallJournal::Contents contents = InstallJournal::read(fixture.session);
    QVERIFY(!contents.damaged);
    QStringList active;
    for (const RollbackData& step : contents.activeSteps)
        active << QStringLiteral("%1 %2").arg(step.journalId).arg(QFileInfo(step.path).fileName());
    QCOMPARE(active, (QStringList{"0 a", "2 c", "3 d", "4 e"}));
    QCOMPARE(contents.stepCount, 5);
}

void TestInstallRecovery::stepsRecordedTogetherAreUndoneWhereTaken_data()
{
    QTest::addColumn<int>("taken"); // 0: none, 1: the rename, 2: and the new file in place
    QTest::addColumn<bool>("halfWritten");
    QTest::addColumn<bool>("otherAtOldName");

    // clang-format off
    QTest::newRow("recorded, nothing taken")        << 0 << false << false;
    QTest::newRow("installed file moved aside")     << 1 << false << false;
    QTest::newRow("new file half written")          << 1 << true  << false;
    QTest::newRow("new file in place")              << 2 << false << false;
    QTest::newRow("nothing taken, a stranger at the old copy's name") << 0 << false << true;
    // clang-format on
}

// A replaced file's rename and its new file are recorded with one sync,
// before either is taken: the undo of the new file must then tell from
// the tree whether the rename was taken, or it would remove the installed
// file itself.
void TestInstallRecovery::stepsRecordedTogetherAreUndoneWhereTaken()
{
    QFETCH(int, taken);
    QFETCH(bool, halfWritten);
    QFETCH(bool, otherAtOldName);

    InstallFixture fixture;
    fixture.install("a.txt", "installed\n");
    const QString target = fixture.root + "a.txt";
    const QString old = fixture.root + "_old_a.txt";
    if (otherAtOldName)
        fixture.install("_old_a.txt", "someone else's\n");
    const TreeSnapshot before = fixture.snapshot();

    RollbackData rename(RollbackData::Rename, target, old);
    RollbackData creation(RollbackData::CreateFile, target);
    creation.scratchPath = fixture.root + LinkSafeFileOps::freshName();
    creation.displacedPath = old;
    QVERIFY(Configuration::installationFiles().inodeOf(target, &creation.displacedInode));
    {
        InstallJournal journal;
        QVERIFY(journal.create(fixture.session));
        QVERIFY(journal.announceTogether({&rename, &creation}));
        QCOMPARE(rename.journalId, 0);
        QCOMPARE(creation.journalId, 1);
    }
    if (taken >= 1)
        QVERIFY(Configuration::installationFiles().rename(target, old));
    if (halfWritten)
        treebuilder::writeFile(fixture.root, creation.scratchPath.mid(fixture.root.size()), "ne");
    if (taken >= 2)
        treebuilder::writeFile(fixture.root, "a.txt", "new\n");

    QStringList messages;
    QCOMPARE(recover(fixture.session, &messages), InstallRecovery::Undone);
    const TreeSnapshot after = fixture.snapshot();
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(readAll(target), QByteArray("installed\n"));
    if (!otherAtOldName)
        QCOMPARE(messages, QStringList{Undoing});
    else
        QCOMPARE(messages.size(), 3); // and both steps warn that they were left alone
    QVERIFY(!InstallJournal::existsIn(fixture.session));
}
