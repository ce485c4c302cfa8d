// Runs update-cli from version 1 to 2 of the demo release with an honest
// nginx mirror beside one that misbehaves, and prints for each kind of
// misbehaviour the run's result and time, the updater's peak resident
// memory (VmHWM, sampled while it runs) and the most its session directory
// held, against the bound: the planned files, plus the product ini's and
// signature's limits. Memory should stay flat whatever the mirror sends,
// and the session within the bound.
//
//   bench_hostile [SCENARIO...]   (default: all of them)
//
// Scenarios: honest, large (honest, with a 256 MiB file more: what a fast
// mirror and a slower disk make of the memory), endless, longer, announced,
// overlong, same-file, headers (endless headers; about 20 s), trickle (a
// byte every 2 s; 16 to 32 s).

#include "FaultyHttpServer.h"
#include "MirrorTree.h"
#include "TreeBuilder.h"
#include "UpdateRig.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

using Route = FaultyHttpServer::Route;

constexpr qint64 IniBound = 16 * 1024 * 1024;
constexpr qint64 SignatureBound = 64 * 1024;
const QString Ini = QStringLiteral("/2/client_macosx.ini");
const QString Sig = QStringLiteral("/2/client_macosx.ini.sig");

const QStringList Scenarios{"honest",   "large",     "endless", "longer", "announced",
                            "overlong", "same-file", "headers", "trickle"};

ReleaseContent newRelease(const QString& scenario)
{
    ReleaseContent release = ReleaseContent::demo(2);
    if (scenario == "large")
        release.add(QStringLiteral("client"), QStringLiteral("media/large.bin"),
                    treebuilder::varied(256 * 1024 * 1024, 4242));
    return release;
}

qint64 peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

qint64 treeBytes(const QString& dir)
{
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

Route turned(const QString& scenario, const QString& path, const QByteArray& bytes)
{
    const bool file = path != Ini && path != Sig;
    const QByteArray garbage(1024 * 1024, '#');
    Route route = Route::with(FaultyHttpServer::NoFault, bytes);
    if (scenario == "endless") {
        route = Route::with(FaultyHttpServer::EndlessBody);
        route.chunkSize = 64 * 1024;
        route.intervalMs = 0;
    } else if (scenario == "longer") {
        route = Route::with(FaultyHttpServer::NoLength, bytes + garbage);
    } else if (scenario == "announced") {
        route = Route::with(FaultyHttpServer::StallAfterHeaders);
        route.announcedLength = qint64(1) << 40;
    } else if (scenario == "overlong") {
        route = Route::with(FaultyHttpServer::WrongLength, bytes + garbage);
        route.announcedLength = bytes.size();
    } else if (scenario == "same-file") {
        route.body = "<html>Be right back</html>\n";
    } else if (scenario == "headers" && file) {
        route = Route::with(FaultyHttpServer::EndlessHeaders);
        route.chunkSize = 1024;
        route.intervalMs = 0;
    } else if (scenario == "trickle" && file) {
        route = Route::slow(bytes, 1, 2000);
    }
    return route;
}

// Version 2 as the updater leaves it: the old special file waits under its
// "_old_" name.
TreeSnapshot expectedTree(const ReleaseContent& release)
{
    const ReleaseContent::File special =
        ReleaseContent::demo(1).file(QStringLiteral("client"), QStringLiteral("libQtCore.so.4"));
    return UpdateRig::expectedClient(release).withFile(
        QStringLiteral("Resources/_old_libQtCore.so.4"), special.bytes, special.mode);
}

bool runScenario(const QString& scenario)
{
    UpdateRig rig;
    const ReleaseContent release = newRelease(scenario);
    if (!rig.isValid() || !rig.install(ReleaseContent::demo(1)) ||
        !rig.publish(2, release, ReleaseContent::demo(1))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(scenario), qPrintable(rig.errorString()));
        return false;
    }
    const QMap<QString, QByteArray> files = mirrortree::publishedFiles(rig.publishedRoot(), 2);
    qint64 bound = IniBound + SignatureBound;
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        if (file.key() != Ini && file.key() != Sig)
            bound += file.value().size();

    FaultyHttpServer hostile;
    hostile.endlessLimit = qint64(1) << 40;
    mirrortree::serve(hostile, files, [&](const QString& path, const QByteArray& bytes) {
        return turned(scenario, path, bytes);
    });
    if (!rig.startMirrors({{QStringLiteral("honest")}}) ||
        (scenario != "honest" && scenario != "large" &&
         !rig.addListedMirror(QStringLiteral("hostile"), hostile.baseUrl(), 1))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(scenario), qPrintable(rig.errorString()));
        return false;
    }

    std::unique_ptr<UpdaterRun> run =
        rig.makeRun({QStringLiteral("--json"), UpdateRig::UpdateType, QStringLiteral("2")});
    qint64 peak = 0;
    qint64 mostStored = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (const qint64 pid = run->processId())
            peak = qMax(peak, peakKiB(pid));
        for (const QString& session : rig.sessionDirs())
            mostStored =
                qMax(mostStored, treeBytes(rig.updaterTempDir() + QLatin1Char('/') + session));
    });
    // The result line comes just before the end: the last chance to read.
    run->setLineHandler([&](const QByteArray& line) {
        if (line.contains("\"result\"") && run->processId())
            peak = qMax(peak, peakKiB(run->processId()));
    });
    QElapsedTimer clock;
    clock.start();
    sampler.start(20);
    if (run->start() && !run->waitForEnd(UpdateRig::UpdaterTimeoutMs))
        run->kill();
    sampler.stop();

    const bool updated = run->exitCode() == 0 && rig.clientSnapshot() == expectedTree(release);
    std::printf("%-10s %-8s %7.1f s %8.1f MiB %8.1f MiB %8.1f MiB  %s\n", qPrintable(scenario),
                updated ? "updated" : "FAILED", clock.elapsed() / 1000.0, peak / 1024.0,
                mostStored / (1024.0 * 1024.0), bound / (1024.0 * 1024.0),
                mostStored <= bound ? "" : "over the bound");
    if (!updated)
        std::printf("%s\n", qPrintable(run->describe()));
    std::fflush(stdout);
    return updated && mostStored <= bound;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList chosen = app.arguments().mid(1);
    if (chosen.isEmpty())
        chosen = Scenarios;
    for (const QString& scenario : chosen)
        if (!Scenarios.contains(scenario)) {
            std::fprintf(stderr, "unknown scenario %s; known: %s\n", qPrintable(scenario),
                         qPrintable(Scenarios.join(' ')));
            return 2;
        }
    std::printf("%-10s %-8s %9s %12s %12s %12s\n", "mirror", "result", "time", "peak memory",
                "session max", "bound");
    bool ok = true;
    for (const QString& scenario : std::as_const(chosen))
        ok = runScenario(scenario) && ok;
    return ok ? 0 : 1;
}
