// A plugin that a test loads into the real `update` program (through the
// toolkit's QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS) to watch its window
// from the inside: it writes one line to a log file for every message box
// (which it answers with OK), when the main window is first shown, and
// whenever the start button's text or enabled state changes; once the
// button reads the given text and is enabled it closes the window. The
// program itself knows nothing about it.
//
//   QT_QPA_GENERIC_PLUGINS=windowprobe:LOGFILE|CLOSE_TEXT
//
// Log lines: "box|TITLE|TEXT|parent" (or "|noparent"), "shown",
// "button|TEXT|enabled" (or "|disabled"), "closing".

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

class WindowProbe : public QObject
{
public:
    WindowProbe(const QString& logPath, const QString& closeText)
        : log(logPath)
        , closeText(closeText)
    {
        log.open(QIODevice::WriteOnly | QIODevice::Truncate);
        timer.setInterval(25);
        connect(&timer, &QTimer::timeout, this, &WindowProbe::poll);
        timer.start();
    }

private:
    void write(const QString& line)
    {
        log.write(line.toUtf8() + '\n');
        log.flush();
    }

    void poll()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (box->isVisible()) {
                write(QStringLiteral("box|%1|%2|%3")
                          .arg(box->windowTitle(), box->text(),
                               box->parentWidget() ? QStringLiteral("parent")
                                                   : QStringLiteral("noparent")));
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->reject();
                return;
            }
        }
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            if (window->objectName() != QLatin1String("MainWindow") || !window->isVisible())
                continue;
            if (!shown) {
                shown = true;
                write(QStringLiteral("shown"));
            }
            auto* button = window->findChild<QPushButton*>(QStringLiteral("startButton"));
            if (!button)
                continue;
            const QString state =
                button->text() +
                (button->isEnabled() ? QStringLiteral("|enabled") : QStringLiteral("|disabled"));
            if (state != lastState) {
                lastState = state;
                write(QStringLiteral("button|") + state);
            }
            if (!closing && button->isEnabled() && button->text() == closeText) {
                closing = true;
                write(QStringLiteral("closing"));
                window->close();
            }
        }
    }

    QFile log;
    const QString closeText;
    QTimer timer;
    QString lastState;
    bool shown = false;
    bool closing = false;
};

} // namespace

class WindowProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowprobe.json")
public:
    QObject* create(const QString& key, const QString& parameters) override
    {
        if (key.compare(QLatin1String("windowprobe"), Qt::CaseInsensitive) != 0)
            return nullptr;
        const qsizetype bar = parameters.indexOf(QLatin1Char('|'));
        return new WindowProbe(parameters.left(bar), bar < 0 ? QString() : parameters.mid(bar + 1));
    }
};

#include "WindowProbePlugin.moc"
