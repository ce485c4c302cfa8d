// A plugin that the scale benchmark loads into the real `update` program
// (through the toolkit's QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS) to
// measure how long the window's event loop ever stood still: a timer asks
// for a tick every 10 ms, and every gap between two ticks beyond that is
// time in which the window could not repaint or answer a click. It clicks
// the start button once it is there; when the update is over (the button
// is enabled again) it closes the window and writes to FILE, one figure to
// a line: the longest gap in milliseconds, the number of gaps over 100 ms,
// the seconds from the start at which the longest began, the run's
// duration, "finished" when the progress bar ended full ("failed"
// otherwise), and every gap over 50 ms as "SECONDS:MS" pairs. The program
// itself knows nothing about it.
//
//   QT_QPA_GENERIC_PLUGINS=freezeprobe:FILE

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace {

constexpr int TickMs = 10;
constexpr qint64 FreezeMs = 100;

class FreezeProbe : public QObject
{
public:
    explicit FreezeProbe(const QString& path)
        : path(path)
    {
        clock.start();
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(TickMs);
        connect(&timer, &QTimer::timeout, this, &FreezeProbe::tick);
        timer.start();
        connect(qApp, &QCoreApplication::aboutToQuit, this, &FreezeProbe::write);
    }

private:
    void tick()
    {
        const qint64 now = clock.elapsed();
        const qint64 gap = now - lastTick - TickMs;
        if (gap > longest) {
            longest = gap;
            longestAt = lastTick;
        }
        if (gap > FreezeMs)
            ++freezes;
        if (gap > FreezeMs / 2)
            gaps << QStringLiteral("%1:%2").arg(double(lastTick) / 1000.0, 0, 'f', 2).arg(gap);
        lastTick = now;
        closeWhenOver();
    }

    void closeWhenOver()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() != QLatin1String("MainWindow") || !window->isVisible())
                continue;
            auto* start = window->findChild<QPushButton*>(QStringLiteral("startButton"));
            auto* bar = window->findChild<QProgressBar*>(QStringLiteral("totalProgressBar"));
            if (!start || !bar)
                return;
            // Disabled while the update runs, enabled again when it is over.
            if (!start->isEnabled()) {
                running = true;
            } else if (!clicked) {
                clicked = true;
                start->click();
            } else if (running && !closing) {
                closing = true;
                finished = bar->value() == bar->maximum();
                window->close();
            }
        }
    }

    void write()
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        out.write(
            QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6\n")
                .arg(longest)
                .arg(freezes)
                .arg(double(longestAt) / 1000.0, 0, 'f', 2)
                .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2)
                .arg(QLatin1String(finished ? "finished" : "failed"), gaps.join(QLatin1Char(' ')))
                .toUtf8());
    }

    const QString path;
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    qint64 longestAt = 0;
    int freezes = 0;
    bool clicked = false;
    bool running = false;
    bool closing = false;
    bool finished = false;
    QStringList gaps;
};

} // namespace

class FreezeProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "freezeprobe.json")
public:
    QObject* create(const QString& key, const QString& parameters) override
    {
        if (key.compare(QLatin1String("freezeprobe"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new FreezeProbe(parameters);
    }
};

#include "FreezeProbePlugin.moc"
