#include "Demo.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "ReleaseContent.h"
#include "UpdateRig.h"
#include "app/SignalWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <csignal>
#include <cstdio>

namespace {

constexpr int OldVersion = 1;
constexpr int NewVersion = 2;
// A headless run takes seconds; a window waits for its user.
constexpr int HeadlessWaitMs = 10 * 60 * 1000;
constexpr int WindowWaitMs = 24 * 60 * 60 * 1000;
constexpr int CancelWaitMs = 60 * 1000;
// Up to 21 lines of differences are shown whole; 22 or more become the first 21 and an ellipsis.
constexpr int DiffLines = 20;
const QByteArray WindowedMirrorRate = QByteArrayLiteral("96k");
const QString BannerName = QStringLiteral("demo-banner.png");
const QString BannerClickUrl = QStringLiteral("https://www.voxharbor.example/");

// The banner the demo's version server announces: a 468 x 60 picture of
// shapes only (waves over a dark sea), so it needs no fonts.
bool writeBanner(const QString& path)
{
    QImage image(468, 60, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sea(0, 0, 468, 60);
    sea.setColorAt(0.0, QColor(0x0b, 0x3c, 0x6e));
    sea.setColorAt(1.0, QColor(0x1f, 0x7a, 0xc2));
    painter.fillRect(image.rect(), sea);
    for (int row = 0; row < 3; ++row) {
        QPainterPath wave;
        const qreal y = 18 + 14 * row;
        wave.moveTo(0, y);
        // Each step draws one crest and one trough, 36 pixels wide; 13 steps end exactly at the
        // right edge, 468.
        for (int x = 0; x < 468; x += 36) {
            wave.quadTo(x + 9, y - 6, x + 18, y);
            wave.quadTo(x + 27, y + 6, x + 36, y);
        }
        painter.setPen(QPen(QColor(0x9f, 0xe3, 0xff, 200 - 50 * row), 3));
        painter.drawPath(wave);
    }
    // The painter must let go of the image before it is saved.
    painter.end();
    return image.save(path, "PNG") &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
}

// Must be one of Configuration::getSpecialFileNames(), as check() expects a renamed old copy of
// it.
const QString SpecialFile = QStringLiteral("libQtCore.so.4");

} // namespace

Demo::Demo()
{
    // Started here so that the time reported by end() includes the set-up.
    clock.start();
    auto* watcher = new SignalWatcher(this);
    connect(watcher, &SignalWatcher::received, this, &Demo::onSignal);
}

// Defined here because the header only forward-declares UpdateRig and UpdaterRun, and unique_ptr
// needs the complete types to delete them.
Demo::~Demo() = default;

void Demo::say(const QString& text) const
{
    std::fprintf(stdout, "demo: %s\n", text.toLocal8Bit().constData());
    // Flushed at once so that these lines keep their place among the updater's forwarded output,
    // even when stdout is a pipe.
    std::fflush(stdout);
}

void Demo::onSignal(int signalNumber)
{
    // Only the first signal counts for the exit status: SIGTERM followed by SIGINT still gives 128
    // + 15 = 143, although the updater itself is sent SIGINT in both cases.
    if (!signalReceived)
        signalReceived = signalNumber;
    // The updater cancels and keeps what it fetched; a second signal
    // while it does so changes nothing.
    if (updater && !updater->hasEnded())
        updater->interrupt(SIGINT);
}

int Demo::run()
{
    if (!DevKey::isTrusted()) {
        say(QStringLiteral(
            "this build trusts the key of UPDATER_PUBLIC_KEY, and the demo signs with "
            "the development key: build without UPDATER_PUBLIC_KEY to run it"));
        return end(ExitFailed);
    }
    if (!setUp())
        return end(interrupted() ? 128 + signalReceived : ExitFailed);
    // check() reads the installed tree, so it has to finish before end() removes the directory.
    return end(check(runUpdater()));
}

bool Demo::setUp()
{
    rig = std::make_unique<UpdateRig>();
    // Reads the rig's error text when called, so call it straight after the step that failed.
    const auto failed = [this] {
        say(QStringLiteral("FAILED: ") + rig->errorString());
        return false;
    };
    // Every step blocks; signals that came meanwhile are seen in between.
    const auto stopped = [this] {
        QCoreApplication::processEvents();
        if (interrupted())
            say(QStringLiteral("interrupted during the set-up"));
        return interrupted();
    };
    if (!rig->isValid())
        return failed();

    const QString window = BuildTree::windowedUpdater();
    // Both are needed for the window: an executable windowed build and a non-empty DISPLAY.
    // Otherwise update-cli is installed as the updater.
    windowed = QFileInfo(window).isExecutable() && !qEnvironmentVariableIsEmpty("DISPLAY");
    const ReleaseContent v1 = ReleaseContent::demo(OldVersion);
    const ReleaseContent v2 = ReleaseContent::demo(NewVersion);
    if (!rig->install(v1, windowed ? window : BuildTree::updateCli()))
        return failed();
    say(QStringLiteral("version %1 installed: %2 files in %3")
            .arg(OldVersion)
            .arg(v1.fileCount())
            .arg(rig->clientBundle()));
    if (stopped())
        return false;

    if (!rig->publish(NewVersion, v2, v1))
        return failed();
    say(QStringLiteral("update-publish: ") + rig->publishSummary());
    if (stopped())
        return false;

    // The window is there to be watched: its mirrors send slowly enough for
    // the progress to be seen (about twenty seconds in all).
    QList<UpdateRig::Mirror> mirrors{{QStringLiteral("mirror1")}, {QStringLiteral("mirror2")}};
    if (windowed)
        for (UpdateRig::Mirror& mirror : mirrors)
            mirror.limitRate = WindowedMirrorRate;
    rig->setKeepCallerLocale(true);
    if (!rig->startMirrors(mirrors))
        return failed();
    say(QStringLiteral("nginx serves it as two mirrors: %1 and %2")
            .arg(rig->mirrorUrl(QStringLiteral("mirror1")),
                 rig->mirrorUrl(QStringLiteral("mirror2"))));
    if (stopped())
        return false;

    // The window shows a banner when the banner query is answered; its
    // port is fixed too, so without it the demo goes on without a banner.
    if (windowed && writeBanner(rig->publishedRoot() + QLatin1Char('/') + BannerName)) {
        // The picture lies in the published root, so the first mirror's URL plus the file name
        // reaches it.
        const VersionServer::Banner banner{rig->mirrorUrl(QStringLiteral("mirror1")) +
                                               QLatin1Char('/') + BannerName,
                                           BannerClickUrl};
        if (rig->startVersionServer(NewVersion, NewVersion, NewVersion, &banner)) {
            say(QStringLiteral("update-server answers version %1 on udp 127.0.0.1:%2 and the "
                               "banner on udp 127.0.0.1:%3")
                    .arg(NewVersion)
                    .arg(VersionServer::VersionPort)
                    .arg(VersionServer::BannerPort));
            // A signal that came during this last step still makes the set-up fail, so the updater
            // is not started.
            return !stopped();
        }
        say(QStringLiteral("no banner: ") + rig->errorString());
    }
    // Reached without a window, when the picture could not be written, or when the start with a
    // banner failed. Only a failure here ends the demo.
    if (!rig->startVersionServer(NewVersion, NewVersion, NewVersion))
        return failed();
    say(QStringLiteral("update-server answers version %1 on udp 127.0.0.1:%2")
            .arg(NewVersion)
            .arg(VersionServer::VersionPort));
    return !stopped();
}

int Demo::runUpdater()
{
    const QString name = QFileInfo(rig->updaterProgram()).fileName();
    say(QStringLiteral("running %1 --nouser%2")
            .arg(name,
                 windowed ? QStringLiteral(" (close its window when it is done)") : QString()));
    // From here until end() the pointer is set, which lets onSignal() pass a cancel on; during the
    // set-up it is null and a signal is only recorded.
    updater = rig->makeRun({QStringLiteral("--nouser")});
    updater->setForwardOutput(true);
    if (!updater->start()) {
        say(QStringLiteral("FAILED: %1 did not start").arg(name));
        // Any non-zero value keeps check() from reporting success.
        return -1;
    }
    // A headless run that hangs is cancelled after ten minutes and killed one minute later if it
    // has not ended by then.
    if (!updater->waitForEnd(windowed ? WindowWaitMs : HeadlessWaitMs)) {
        say(QStringLiteral("%1 did not end in time: cancelling it").arg(name));
        updater->interrupt(SIGINT);
        if (!updater->waitForEnd(CancelWaitMs))
            updater->kill();
    }
    const int code = updater->exitCode();
    say(QStringLiteral("%1 ended with exit code %2").arg(name).arg(code));
    return code;
}

int Demo::check(int updaterExit)
{
    // Comes first, so an interrupted run reports the signal even if the installation already
    // equals the new version.
    if (interrupted()) {
        say(QStringLiteral("interrupted: the update was cancelled"));
        return 128 + signalReceived;
    }
    // The old copy of a special file stays until the updater's next start.
    const ReleaseContent v1 = ReleaseContent::demo(OldVersion);
    const ReleaseContent v2 = ReleaseContent::demo(NewVersion);
    const ReleaseContent::File old = v1.file(QStringLiteral("client"), SpecialFile);
    TreeSnapshot expected = UpdateRig::expectedClient(v2);
    // The prefix has to match Configuration::getSpecialFileRenamePrefix(). The extra file carries
    // version 1's bytes and mode, since it is the replaced file under a new name.
    expected.withFile(ReleaseContent::RootDirName + QStringLiteral("/_old_") + SpecialFile,
                      old.bytes, old.mode);
    const TreeSnapshot installed = rig->clientSnapshot();
    // Both must hold: a correct tree left by an updater that returned non-zero still counts as
    // failed, with its own message below.
    if (installed == expected && updaterExit == 0) {
        say(QStringLiteral("OK: the installation now equals the published version %1, byte for "
                           "byte with the modes (%2 files; _old_%3 stays until the updater's "
                           "next start)")
                .arg(NewVersion)
                .arg(v2.fileCount())
                .arg(SpecialFile));
        return ExitEqual;
    }
    QStringList lines = installed.diff(expected).split(QLatin1Char('\n'));
    if (lines.size() > DiffLines + 1)
        lines = lines.mid(0, DiffLines + 1) << QStringLiteral("  ...");
    // The differences are inserted last, so a percent sign in them is not taken for a placeholder.
    say(installed == expected
            ? QStringLiteral("FAILED: the installation equals version %1, but the updater failed")
                  .arg(NewVersion)
            : QStringLiteral("FAILED: the installation does not equal the published version %1: %2")
                  .arg(NewVersion)
                  .arg(lines.join(QLatin1Char('\n'))));
    return ExitFailed;
}

int Demo::end(int code)
{
    // Servers first, then the directory, whatever happened.
    updater.reset();
    // The rig is null when run() stopped at the key check, before setUp() made one.
    if (rig)
        rig->stopServers();
    rig.reset();
    say(QStringLiteral("took %1 s; servers stopped and the temporary directory removed")
            .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    return code;
}
