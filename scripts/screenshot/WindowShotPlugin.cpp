// A plugin that the screenshot script loads into the real `update` program
// (through the toolkit's QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS) to take
// the README's picture of the window: once the update is well into its
// downloads it opens the details log, waits for the log and the figures to
// fill, saves the window as a PNG and, when the run is over, closes the
// window. The program itself knows nothing about it.
//
//   QT_QPA_GENERIC_PLUGINS=windowshot:PNGFILE

#include <QAbstractButton>
#include <QApplication>
#include <QGenericPlugin>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// Far enough into the downloads (which run from 150 to 550 of the bar's
// 1000 steps) that the bar, the speed and the sizes all show something.
constexpr int ShotAtProgress = 300;
constexpr int SettleMs = 1500;

class WindowShot : public QObject
{
public:
    explicit WindowShot(const QString& path)
        : path(path)
    {
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, this, &WindowShot::poll);
        timer.start();
    }

private:
    QWidget* mainWindow() const
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows)
            if (window->objectName() == QLatin1String("MainWindow") && window->isVisible())
                return window;
        return nullptr;
    }

    void poll()
    {
        QWidget* window = mainWindow();
        if (!window)
            return;
        auto* bar = window->findChild<QProgressBar*>(QStringLiteral("totalProgressBar"));
        auto* speed = window->findChild<QLabel*>(QStringLiteral("downloadSpeedLabel"));
        auto* details = window->findChild<QPushButton*>(QStringLiteral("detailsButton"));
        auto* start = window->findChild<QPushButton*>(QStringLiteral("startButton"));
        if (!bar || !speed || !details || !start)
            return;
        if (state == Waiting && bar->value() >= ShotAtProgress && speed->isVisible()) {
            state = Settling;
            if (!details->isChecked())
                details->click();
            QTimer::singleShot(SettleMs, this, [this] { shoot(); });
        }
        if (state == Shot && start->isEnabled())
            window->close();
    }

    void shoot()
    {
        QWidget* window = mainWindow();
        const bool saved = window && window->grab().save(path, "PNG");
        std::fprintf(stderr, "windowshot: %s %s\n", saved ? "saved" : "could not save",
                     qPrintable(path));
        state = Shot;
    }

    enum State { Waiting, Settling, Shot };
    const QString path;
    QTimer timer;
    State state = Waiting;
};

} // namespace

class WindowShotPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowshot.json")
public:
    QObject* create(const QString& key, const QString& parameters) override
    {
        if (key.compare(QLatin1String("windowshot"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new WindowShot(parameters);
    }
};

#include "WindowShotPlugin.moc"
