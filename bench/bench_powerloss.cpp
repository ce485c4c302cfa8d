// Power losses at many points of a real update and of a real publication.
// The update-cli run from version 1 to version 2 (and the update-publish
// run of a version, new and replacing one) is recorded once with the
// file-system recorder; at every crash point, states the disk may hold
// after a power loss there (see CrashModel: a strict model and an
// ordered-metadata one, half of them with the temporary directory in
// memory) are laid out, and update-cli runs on each, first with no mirror
// reachable, then with the mirror. Prints the points, the states per model
// and how many did not converge, with the first failures described; exits
// 1 when any did not converge.
//
//   bench_powerloss [POINTS [STATES [SEED [FILES]]]]
//
// POINTS (default 240) crash points of the update, a third of that for
// each publication; STATES (default 4) states at each; SEED (default 1);
// FILES (default 300, the whole demo) sizes the releases. The rigs live on
// a memory disk when there is one.

#include "BuildTree.h"
#include "DevKey.h"
#include "KillRig.h"
#include "PowerLossRig.h"
#include "PublishPowerLossRig.h"
#include "filesystem/FilePlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <random>

namespace {

bool report(const char* what, const CrashModel& model, const CrashModel::Summary& summary,
            qint64 ms)
{
    std::printf("%s: %d operations recorded, %lld of them syncs\n%s\n%.1f s, %.0f ms a state\n",
                what, model.operationCount(), qlonglong(model.syncPoints().size()),
                qPrintable(summary.report()), ms / 1000.0, double(ms) / qMax(1, summary.states));
    for (const QString& failure : summary.failures)
        std::printf("\n%s\n", qPrintable(failure));
    std::printf("\n");
    std::fflush(stdout);
    return summary.diverged == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList numbers = app.arguments().mid(1);
    const int points = numbers.value(0, QStringLiteral("240")).toInt();
    const int states = numbers.value(1, QStringLiteral("4")).toInt();
    const quint32 seed = numbers.value(2, QStringLiteral("1")).toUInt();
    const int files = numbers.value(3, QString::number(ReleaseContent::DemoFiles)).toInt();
    if (points <= 0 || states <= 0 || files <= 0) {
        std::fprintf(stderr, "usage: bench_powerloss [POINTS [STATES [SEED [FILES]]]]\n");
        return 2;
    }
    if (!DevKey::isTrusted()) {
        std::fprintf(stderr, "the build trusts a release key; these runs sign with the "
                             "development key\n");
        return 2;
    }
    std::mt19937 random(seed);
    bool converged = true;

    QElapsedTimer clock;
    clock.start();
    PowerLossRig update(ReleaseContent::demo(1, files), ReleaseContent::demo(2, files),
                        BuildTree::fsRecorder(), KillRig::memoryDisk());
    if (!update.isValid()) {
        std::fprintf(stderr, "cannot set up the update: %s\n", qPrintable(update.errorString()));
        return 2;
    }
    std::printf("update-cli from 1 to 2, %d files, seed %u\n",
                ReleaseContent::demo(2, files).fileCount(), seed);
    std::fflush(stdout);
    const CrashModel::Summary updated =
        update.trials(update.model().spreadPoints(points, random), states, random, 5);
    converged = report("update", update.model(), updated, clock.restart()) && converged;

    const ReleaseContent old = ReleaseContent::demo(2, files);
    for (const bool replacing : {false, true}) {
        if (replacing && !FilePlatform::hasExchange()) {
            std::printf("update-publish --replace: skipped, this platform's file calls cannot swap "
                        "two directories\n");
            continue;
        }
        PublishPowerLossRig publish(ReleaseContent::demo(3, files), replacing ? &old : nullptr,
                                    BuildTree::fsRecorder());
        if (!publish.isValid()) {
            std::fprintf(stderr, "cannot set up the publication: %s\n",
                         qPrintable(publish.errorString()));
            return 2;
        }
        const CrashModel::Summary published = publish.trials(
            publish.model().spreadPoints(qMax(2, points / 3), random), states, random, 5);
        converged = report(replacing ? "update-publish --replace" : "update-publish",
                           publish.model(), published, clock.restart()) &&
                    converged;
    }
    return converged ? 0 : 1;
}
