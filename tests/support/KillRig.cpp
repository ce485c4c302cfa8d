#include "KillRig.h"

#include "TreeBuilder.h"
#include "UpdaterRun.h"

#include "app/Configuration.h"
#include "fileops/InstallJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <sys/stat.h>

namespace {

const QString MirrorName = QStringLiteral("only");
const QString ClientSection = QStringLiteral("client");
// Below this a delay is waited out on the spot: a timer would round it to
// whole milliseconds.
constexpr qint64 BusyWaitUs = 3000;
// What a memory disk must have free to hold a rig (the updater program
// and three copies of the releases) many times over.
constexpr qint64 MemoryDiskBytes = 512 * 1024 * 1024;

// The text of a --json "message" line; a null string for other lines.
QString messageText(const QByteArray& line)
{
    // A line that is not JSON parses to an empty object, so it fails the type test and needs no
    // check of its own.
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    if (object.value(QLatin1String("type")).toString() != QLatin1String("message"))
        return QString();
    return object.value(QLatin1String("text")).toString();
}

qint64 elapsedUs(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1000;
}

bool removeEntry(const QFileInfo& entry)
{
    // isDir() follows symbolic links. Without the second test, a link to a directory would have
    // the contents of its target removed instead of the link itself.
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.filePath()).removeRecursively();
    return QFile::remove(entry.filePath());
}

// Hidden is needed to see names that start with a dot, such as the ".update-" entries, and System
// to see broken links and special files. Leaving out "." and ".." keeps reset() from removing the
// directory it is listing or its parent.
const QDir::Filters EveryEntry =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

} // namespace

QString KillRig::memoryDisk()
{
    const QString shared = QStringLiteral("/dev/shm");
    const QStorageInfo storage(shared);
    const QFileInfo info(shared);
    // Demands a real tmpfs, since a plain directory of that name would give none of the speed of
    // memory. The null string tells the caller that there is no usable memory disk.
    if (storage.isValid() && storage.fileSystemType() == "tmpfs" && info.isDir() &&
        info.isWritable() && storage.bytesAvailable() >= MemoryDiskBytes)
        return shared;
    return QString();
}

KillRig::KillRig(const ReleaseContent& v1, const ReleaseContent& v2,
                 const QMap<QString, QByteArray>& staleCopies, const QByteArray& limitRate,
                 const QString& parentDir)
    : v1(v1)
    , v2(v2)
    , staleCopies(staleCopies)
    , updateRig(parentDir)
{
    if (!updateRig.isValid()) {
        fail(updateRig.errorString());
        return;
    }
    UpdateRig::Mirror mirror(MirrorName);
    mirror.limitRate = limitRate;
    if (!updateRig.install(v1) || !updateRig.publish(2, v2, v1) ||
        !updateRig.startMirrors({mirror})) {
        fail(updateRig.errorString());
        return;
    }
    // The window program's toolkit makes a runtime directory in the
    // temporary directory unless it is given one, as a desktop session
    // does.
    runtimeDir = updateRig.basePath() + QStringLiteral("/runtime");
    // Access for the owner alone, mode 0700, is what the XDG base directory specification asks of
    // a runtime directory.
    if (!QDir().mkpath(runtimeDir) ||
        !QFile::setPermissions(runtimeDir,
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        fail(QStringLiteral("cannot make ") + runtimeDir);
        return;
    }
    // The baselines below must describe the state each trial starts from, stale copies included,
    // so they are taken after a reset. The runtime directory already exists by now and is
    // therefore part of what outside() records.
    if (!reset())
        return;
    expectedClient = UpdateRig::expectedClient(v2);
    clientBefore = updateRig.clientSnapshot();
    outsideBefore = outside();
    bundleBefore = updaterBundle();
    mirrorListBefore =
        treebuilder::readFile(updateRig.installRoot() + QStringLiteral("/mirrors.ini"));
    // Set only when every step above has succeeded; each earlier return has left its reason in
    // error.
    valid = true;
}

KillRig::~KillRig() = default;

QProcessEnvironment KillRig::environment() const
{
    QProcessEnvironment environment = updateRig.updaterEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    return environment;
}

bool KillRig::fail(const QString& text)
{
    error = text;
    return false;
}

QString KillRig::installProgram(const QString& program)
{
    const QString installed = QFileInfo(updateRig.updaterProgram()).path() + QLatin1Char('/') +
                              QFileInfo(program).fileName();
    // An existing copy is kept as it is, because QFile::copy() does not overwrite. A program
    // already in place needs no copy.
    if (installed != program && !QFile::exists(installed) && !QFile::copy(program, installed))
        return QString();
    // The added program would otherwise count as a change to the bundle in each later
    // divergence().
    bundleBefore = updaterBundle();
    return installed;
}

bool KillRig::reset()
{
    const QDir temp(updateRig.updaterTempDir());
    for (const QFileInfo& entry : temp.entryInfoList(EveryEntry))
        if (!removeEntry(entry))
            return fail(QStringLiteral("cannot remove ") + entry.filePath());
    const QString root = updateRig.installRoot();
    // These two are never laid out again, so they have to survive. Restoring the bundle from a
    // copy would not do either: its fingerprint holds inode numbers and modification times.
    const QStringList kept{root + QStringLiteral("/update.app"),
                           root + QStringLiteral("/mirrors.ini")};
    for (const QFileInfo& entry : QDir(updateRig.contentsDir()).entryInfoList(EveryEntry)) {
        // The paths are compared as text, so the installation root must be a direct child of the
        // contents directory and spelt the same way. If it were deeper down, the entry holding it
        // would be removed whole, with the bundle and the mirror list.
        if (entry.filePath() != root) {
            if (!removeEntry(entry))
                return fail(QStringLiteral("cannot remove ") + entry.filePath());
            continue;
        }
        for (const QFileInfo& inRoot : QDir(root).entryInfoList(EveryEntry))
            if (!kept.contains(inRoot.filePath()) && !removeEntry(inRoot))
                return fail(QStringLiteral("cannot remove ") + inRoot.filePath());
    }
    v1.layOut(updateRig.contentsDir());
    // Written after version 1 is laid out, since the loop above has emptied the tree.
    for (auto stale = staleCopies.cbegin(); stale != staleCopies.cend(); ++stale)
        treebuilder::writeFile(updateRig.contentsDir(), stale.key(), stale.value(),
                               treebuilder::newFileMode());
    return true;
}

QStringList KillRig::updateArguments()
{
    return {QStringLiteral("--json"), UpdateRig::UpdateType, QStringLiteral("2")};
}

bool KillRig::calibrate(int runs, KillSchedule::Timeline* timeline, qint64* endUs)
{
    for (int i = 0; i < runs; ++i) {
        KillSchedule::Timeline candidate;
        qint64 candidateEndUs = 0;
        if (!reset() || !calibrateOnce(&candidate, &candidateEndUs))
            return false;
        // Keeps the timeline and end time of the quickest run, as a pair from the same run. With
        // ends at 900, 850 and 870 ms the second run is kept; on a tie the earlier one stays. With
        // no runs the outputs are left untouched.
        if (i == 0 || candidateEndUs < *endUs) {
            *timeline = candidate;
            *endUs = candidateEndUs;
        }
    }
    return true;
}

bool KillRig::calibrateOnce(KillSchedule::Timeline* timeline, qint64* endUs)
{
    UpdaterRun run(updateCli(), updateArguments(), environment());
    QElapsedTimer clock;
    // The handler is in place before the run starts, so that no early line is missed. It reads the
    // clock by reference, and the clock starts just before the process, so the times include the
    // start of the program.
    run.setLineHandler([&](const QByteArray& line) {
        const QString text = messageText(line);
        if (!text.isNull())
            timeline->append({elapsedUs(clock), text});
    });
    QObject::connect(&run, &UpdaterRun::runEnded, [&] { *endUs = elapsedUs(clock); });
    clock.start();
    if (!run.start() || !run.waitForEnd(UpdateRig::UpdaterTimeoutMs)) {
        run.kill();
        return fail(QStringLiteral("the calibrating run did not end: ") + run.describe());
    }
    // A timeline is only worth using if the undisturbed update works, so the run must pass the
    // same check as the one after a kill.
    const QString problem = divergence(run);
    if (!problem.isEmpty())
        return fail(QStringLiteral("the calibrating run did not converge: ") + problem);
    return true;
}

bool KillRig::waitForSession(const UpdaterRun& run) const
{
    QElapsedTimer clock;
    clock.start();
    // The appearance of a session directory marks the start of the update. Events are processed
    // between two looks so that the run's signals and line handler still get their turn, and the
    // short sleep keeps the time of discovery accurate to a fraction of a millisecond. An ended
    // run or the timeout gives false.
    while (updateRig.sessionDirs().isEmpty()) {
        if (run.hasEnded() || clock.elapsed() > UpdateRig::UpdaterTimeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::usleep(100);
    }
    return true;
}

bool KillRig::waitForJournal(const UpdaterRun& run) const
{
    const QByteArray journal = QFile::encodeName(InstallJournal::pathIn(updateRig.installRoot()));
    QElapsedTimer clock;
    clock.start();
    struct stat status;
    while (::lstat(journal.constData(), &status) != 0) {
        if (run.hasEnded() || clock.elapsed() > UpdateRig::UpdaterTimeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::usleep(50);
    }
    return true;
}

qint64 KillRig::updateStart(int runs)
{
    // Negative means that nothing has been measured yet, and is also what a failure or a call with
    // no runs returns.
    qint64 quickest = -1;
    for (int i = 0; i < runs; ++i) {
        if (!reset())
            return -1;
        UpdaterRun run(updateCli(), updateArguments(), environment());
        if (!run.start())
            return -1;
        QElapsedTimer clock;
        clock.start();
        const bool begun = waitForSession(run);
        const qint64 at = elapsedUs(clock);
        // Only the start is of interest, so the run is stopped whether or not the session
        // appeared. The next reset() clears up what it leaves behind.
        run.kill();
        if (!begun) {
            fail(QStringLiteral("the update did not begin: ") + run.describe());
            return -1;
        }
        if (quickest < 0 || at < quickest)
            quickest = at;
    }
    return quickest;
}

KillRig::Outcome KillRig::kill(const QString& program, const QStringList& arguments,
                               const KillSchedule::Point& point, bool readsLog)
{
    Outcome outcome;
    UpdaterRun run(program, arguments, environment());
    bool sent = false;
    const auto killNow = [&] {
        // Guards against a second signal and also tells the line handler to stop counting.
        if (sent)
            return;
        sent = true;
        run.interrupt(SIGKILL);
    };
    const auto killAfter = [&](qint64 delayUs) {
        // The division drops the rest: 4700 us becomes a 4 ms timer, while 2999 us is spun out
        // below to the microsecond. The run is the timer's context, so a timer still pending when
        // the run is destroyed does not fire.
        if (delayUs >= BusyWaitUs) {
            QTimer::singleShot(std::chrono::milliseconds(delayUs / 1000), Qt::PreciseTimer, &run,
                               killNow);
            return;
        }
        QElapsedTimer waited;
        waited.start();
        // Nothing else happens on this thread during the wait, so log lines that arrive meanwhile
        // are not seen before the signal goes out.
        while (elapsedUs(waited) < delayUs) {
        }
        killNow();
    };

    // Timed from a log line, or else from the update's or the process's
    // start.
    const bool anchored = readsLog && !point.fromUpdateStart && !point.anchor.isEmpty();
    int occurrences = 0;
    if (readsLog)
        run.setLineHandler([&](const QByteArray& line) {
            const QString text = messageText(line);
            // Lines handled after the signal are left out, so lastLine shows how far the run was
            // known to have come when it was killed.
            if (text.isNull() || sent)
                return;
            ++outcome.linesSeen;
            outcome.lastLine = text;
            // Occurrences count from 0 and only matching lines raise the count: with occurrence 2,
            // the third such line starts the delay. The count then moves past the wanted number,
            // so the delay starts once.
            if (anchored && text == point.anchor && occurrences++ == point.occurrence)
                killAfter(point.delayUs);
        });
    if (!run.start())
        return outcome;
    if (point.fromUpdateStart) {
        // If the update never begins, no signal is sent and the run is left to end by itself, or
        // to be stopped at the timeout below.
        if (waitForSession(run))
            killAfter(point.delayUs);
    } else if (!anchored) {
        killAfter(point.delayUs);
    }
    if (!run.waitForEnd(UpdateRig::UpdaterTimeoutMs))
        run.kill();
    // Both parts are needed. The run may have finished before the signal reached it, and a run
    // stopped for exceeding the timeout was not killed at the wanted point.
    outcome.killed = sent && run.exitCode() == -1;
    // Has to be read now, because the completing run would go on to change the very state it looks
    // at.
    outcome.reached = reachedPoint();
    return outcome;
}

std::unique_ptr<UpdaterRun> KillRig::run(const QString& program, const QStringList& arguments)
{
    // Handed back by pointer so that the caller can still ask for the exit code and description. A
    // run that did not start or ran out of time comes back too, and divergence() judges it by its
    // exit code.
    auto completing = std::make_unique<UpdaterRun>(program, arguments, environment());
    if (completing->start() && !completing->waitForEnd(UpdateRig::UpdaterTimeoutMs))
        completing->kill();
    return completing;
}

KillRig::Trial KillRig::trial(const QString& program, const QStringList& arguments,
                              const KillSchedule::Point& point, bool readsLog)
{
    Trial result;
    if (!reset()) {
        // A failed reset is reported as a divergence, so trials() counts the point as failed
        // instead of passing over it.
        result.divergence = error;
        return result;
    }
    result.outcome = kill(program, arguments, point, readsLog);
    // Whatever program was killed, the command line updater does the completing. The temporary
    // pointer lives until the end of this statement, so the reference passed to divergence() stays
    // valid.
    result.divergence = divergence(*run(updateCli(), updateArguments()));
    return result;
}

KillRig::Summary KillRig::trials(const QString& program, const QStringList& arguments,
                                 const QList<KillSchedule::Point>& points, bool readsLog,
                                 int described)
{
    Summary summary;
    for (const KillSchedule::Point& point : points) {
        Trial result = trial(program, arguments, point, readsLog);
        // A run that ended before its kill came was quicker than the
        // calibration (a machine whose load went down): the point is tried
        // again sooner after its anchor, twice at most, so that a busy
        // machine's calibration does not leave the kills after the runs.
        KillSchedule::Point sooner = point;
        for (int again = 0; again < 2 && !result.outcome.killed && result.divergence.isEmpty() &&
                            sooner.delayUs > 0;
             ++again) {
            sooner.delayUs /= 2;
            sooner.atUs -= sooner.delayUs;
            result = trial(program, arguments, sooner, readsLog);
        }
        ++summary.points;
        ++summary.stagePoints[point.stage];
        if (result.outcome.killed) {
            ++summary.killed;
            ++summary.stageKills[point.stage];
            ++summary.reached[result.outcome.reached];
        }
        if (result.divergence.isEmpty())
            continue;
        ++summary.diverged;
        ++summary.stageDivergences[point.stage];
        if (summary.failures.size() < described)
            summary.failures << QStringLiteral("killed at %1 (last line seen: \"%2\"):\n%3")
                                    .arg(point.describe(), result.outcome.lastLine,
                                         result.divergence);
        else
            summary.failures << QStringLiteral("killed at ") + point.describe();
    }
    return summary;
}

QString KillRig::Summary::report(const QList<KillSchedule::Stage>& stages) const
{
    QStringList lines;
    // Follows the order of the given stages and skips those without points. A width of -14 pads on
    // the right, so "all" is followed by 11 spaces and the columns line up.
    for (const KillSchedule::Stage& stage : stages)
        if (stagePoints.contains(stage.name))
            lines << QStringLiteral("%1: %2 points, %3 runs killed, %4 did not converge")
                         .arg(stage.name, -14)
                         .arg(stagePoints.value(stage.name), 4)
                         .arg(stageKills.value(stage.name), 4)
                         .arg(stageDivergences.value(stage.name));
    lines << QStringLiteral("%1: %2 points, %3 runs killed, %4 did not converge")
                 .arg(QStringLiteral("all"), -14)
                 .arg(points, 4)
                 .arg(killed, 4)
                 .arg(diverged);
    QStringList found;
    // These texts must match the ones reachedPoint() returns, or kills in that state would be
    // missing from the line. The list also sets the order, from the earliest state to the latest.
    for (const char* point : {"before the run", "before the installation", "installing", "deleting",
                              "cleaning up", "after the run"})
        if (reached.contains(QLatin1String(point)))
            found << QStringLiteral("%1 %2").arg(QLatin1String(point)).arg(reached.value(point));
    lines << QStringLiteral("the kills found the run: ") + found.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

QString KillRig::divergence(const UpdaterRun& completing) const
{
    QStringList problems;
    if (completing.exitCode() != 0)
        problems << QStringLiteral("the run after the kill did not update: ") +
                        completing.describe();

    const TreeSnapshot client = clientWithoutKeptCopies();
    if (client != expectedClient)
        problems << QStringLiteral("the client is not version 2: ") + client.diff(expectedClient);

    const Fingerprint bundle = updaterBundle();
    if (bundle != bundleBefore)
        problems << QStringLiteral("the updater bundle changed: ") +
                        fingerprintDiff(bundle, bundleBefore);
    if (treebuilder::readFile(updateRig.installRoot() + QStringLiteral("/mirrors.ini")) !=
        mirrorListBefore)
        problems << QStringLiteral("mirrors.ini changed");
    if (!updateRig.sessionDirs().isEmpty())
        problems << QStringLiteral("session directories left: ") +
                        updateRig.sessionDirs().join(QStringLiteral(", "));
    if (updateRig.hasSessionRecord())
        problems << QStringLiteral("the session record is left in update.ini");
    const QStringList scratch = scratchEntries();
    if (!scratch.isEmpty())
        problems << QStringLiteral("scratch or set-aside entries left: ") +
                        scratch.join(QStringLiteral(", "));
    const Fingerprint now = outside();
    if (now != outsideBefore)
        problems << QStringLiteral("outside the installation: ") +
                        fingerprintDiff(now, outsideBefore);
    return problems.join(QLatin1Char('\n'));
}

TreeSnapshot KillRig::clientWithoutKeptCopies() const
{
    // A special file's displaced copy stays until the next start, as the
    // copy of version 1.
    TreeSnapshot client = updateRig.clientSnapshot();
    const QString root = ReleaseContent::RootDirName + QLatin1Char('/');
    for (const QString& dir :
         {QString(), QStringLiteral("imageformats/"), QStringLiteral("accessible/")})
        for (const QString& name : Configuration::getSpecialFileNames()) {
            const QString displaced =
                root + dir + Configuration::getSpecialFileRenamePrefix() + name;
            const ReleaseContent::File old = v1.file(ClientSection, dir + name);
            if (!client.contains(displaced) || old.mode == 0)
                continue;
            TreeSnapshot expected;
            expected.withFile(displaced, old.bytes, old.mode);
            if (client.entry(displaced) == expected.entry(displaced))
                client.without(displaced);
        }
    return client;
}

KillRig::Fingerprint KillRig::fingerprint(const QString& root, const QStringList& skippedTrees)
{
    Fingerprint entries;
    const QDir base(root);
    QDirIterator it(root, EveryEntry, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = base.relativeFilePath(it.next());
        if (std::any_of(skippedTrees.cbegin(), skippedTrees.cend(), [&](const QString& skipped) {
                return relative == skipped || relative.startsWith(skipped + QLatin1Char('/'));
            }))
            continue;
        struct stat status;
        if (::lstat(QFile::encodeName(it.filePath()).constData(), &status) != 0)
            continue;
        // A directory's own times change with every entry made or removed
        // in it; those entries are compared themselves.
        if (S_ISDIR(status.st_mode)) {
            entries.insert(relative,
                           QStringLiteral("directory, mode %1").arg(status.st_mode, 0, 8));
            continue;
        }
        entries.insert(relative, QStringLiteral("mode %1, %2 bytes, inode %3, modified %4.%5")
                                     .arg(status.st_mode, 0, 8)
                                     .arg(status.st_size)
                                     .arg(status.st_ino)
                                     .arg(status.st_mtim.tv_sec)
                                     .arg(status.st_mtim.tv_nsec));
    }
    return entries;
}

QString KillRig::fingerprintDiff(const Fingerprint& now, const Fingerprint& before)
{
    QStringList lines;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (!before.contains(it.key()))
            lines << QStringLiteral("  unexpected ") + it.key();
        else if (before.value(it.key()) != it.value())
            lines << QStringLiteral("  changed    %1: %2, before %3")
                         .arg(it.key(), it.value(), before.value(it.key()));
    // The first pass goes through what exists now and cannot notice what has gone, hence a second
    // one over the old entries.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!now.contains(it.key()))
            lines << QStringLiteral("  missing    ") + it.key();
    return lines.join(QLatin1Char('\n'));
}

KillRig::Fingerprint KillRig::outside() const
{
    // The support log grows with every run, by design.
    const QDir base(updateRig.basePath());
    return fingerprint(updateRig.basePath(), {base.relativeFilePath(updateRig.contentsDir()),
                                              base.relativeFilePath(updateRig.cacheHome())});
}

KillRig::Fingerprint KillRig::updaterBundle() const
{
    return fingerprint(updateRig.installRoot() + QStringLiteral("/update.app"));
}

QString KillRig::reachedPoint() const
{
    const QStringList sessions = updateRig.sessionDirs();
    if (sessions.isEmpty())
        return updateRig.clientSnapshot() == clientBefore ? QStringLiteral("before the run")
                                                          : QStringLiteral("after the run");
    const InstallJournal::Contents journal = InstallJournal::read(updateRig.installRoot());
    if (journal.found)
        return journal.committed ? QStringLiteral("deleting") : QStringLiteral("installing");
    // The journal goes once the deletions are done.
    return updateRig.clientSnapshot() == clientBefore ? QStringLiteral("before the installation")
                                                      : QStringLiteral("cleaning up");
}

QStringList KillRig::scratchEntries() const
{
    QStringList found;
    QDirIterator it(updateRig.basePath(), EveryEntry, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Searches the whole rig, the client tree included, for names with the prefix of scratch
        // and set-aside entries. After a completed update none may be left.
        if (it.fileName().startsWith(QLatin1String(".update-")))
            found << QDir(updateRig.basePath()).relativeFilePath(path);
    }
    return found;
}
