#include "ui/MainWindow.h"

#include "app/ProcessTools.h"
#include "app/ProductInfo.h"
#include "engine/SupportLog.h"
#include "engine/UpdateEngine.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

QString errorTitle()
{
    return QCoreApplication::translate("QObject", "Error");
}

// Engine texts carry file names, which may look like markup: every box
// shows its text as it is.
void showCritical(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Sizes are shown in units of 1000 bytes, rounded down.
QString kilobytes(quint64 bytes)
{
    return QString::number(bytes / 1000);
}

} // namespace

MainWindow::MainWindow(Configuration& configuration, const QString& bannerHost, quint16 bannerPort)
    : QWidget(nullptr)
    , configuration(&configuration)
    , engine(new UpdateEngine(configuration, this))
    , supportLog(new SupportLog(QStringLiteral("update"), QCoreApplication::arguments(), this))
{
    supportLog->attach(engine, &configuration);
    connect(engine, &UpdateEngine::error, this, &MainWindow::onError);
    connect(engine, &UpdateEngine::fatalError, this, &MainWindow::onFatalError);
    connect(engine, &UpdateEngine::updateProgress, this, &MainWindow::onProgressUpdate);
    connect(engine, &UpdateEngine::downloadProgress, this, &MainWindow::onDownloadProgress);
    connect(engine, &UpdateEngine::message, this, &MainWindow::onAppendText);
    connect(engine, &UpdateEngine::updateFinished, this, &MainWindow::onUpdateFinished);
    connect(engine, &UpdateEngine::updateCanceled, this, &MainWindow::onUpdateCanceled);
    connect(engine, &UpdateEngine::bannerFound, this, &MainWindow::onBannerFound);

    ui.setupUi(this);
    // Connected here rather than by the slot's name, so that the compiler
    // checks it and a renamed widget cannot silently leave the button dead.
    connect(ui.startButton, &QPushButton::clicked, this, &MainWindow::on_startButton_clicked);
    // Queued: by the time it runs, the toggled() connection of the form has
    // already shown or hidden the log.
    connect(ui.detailsButton, &QPushButton::clicked, this, &MainWindow::onDetailsPressed,
            Qt::QueuedConnection);
    ui.copyrightLabel->setText(copyrightLine());
    ui.voxharborLabel->setUrl(ProductInfo::vendorHomePage());
    ui.outputTextEdit->hide();
    // The newest lines only: the support log keeps them all.
    ui.outputTextEdit->document()->setMaximumBlockCount(MaxLogLines);
    setWindowIcon(QIcon(QStringLiteral(":/images/application.ico")));
    ui.banner->setAccessibleName(tr("Banner"));
    ui.voxharborLabel->setAccessibleName(tr("Voxharbor home page"));
    ui.totalProgressBar->setAccessibleName(tr("Update progress"));
    ui.outputTextEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.outputTextEdit, &QWidget::customContextMenuRequested, this,
            &MainWindow::onLogMenuRequested);
    onDownloadProgress(0, 0, 0, false);

    connect(&configuration, &Configuration::fatalError, this, &MainWindow::onFatalConfigError);
    engine->getBanner(bannerHost, bannerPort);
}

QString MainWindow::copyrightLine()
{
    return tr("<span style=\"font-size:8pt;\">&copy; %1 %2. All rights reserved. "
              "<a href=\"%3\">%4</a></span>")
        .arg(ProductInfo::copyrightYear)
        .arg(ProductInfo::vendorName(), ProductInfo::vendorHomePage(),
             ProductInfo::vendorHomePageLabel());
}

void MainWindow::setUIToConfigSpecs()
{
    switch (configuration->updateChannel) {
    case BetaChannel:
        ui.versionLabel->setText(tr("Beta channel"));
        break;
    case AlphaChannel:
        ui.versionLabel->setText(tr("Alpha channel (%1)").arg(configuration->clientVersion));
        break;
    case StableChannel:
        break;
    }
}

void MainWindow::on_startButton_clicked()
{
    if (readyToLaunch) {
        QString why;
        if (!ProcessTools::startKvrClient(&why)) {
            // The update stands; the user may try again or start the client
            // by other means.
            onError(tr("Could not start the client: %1").arg(why));
            return;
        }
        close();
        return;
    }
    // A second click queued behind the one that started the run.
    if (engine->busy())
        return;
    if (!engine->initialize())
        return;
    ui.startButton->setEnabled(false);
    engine->startUpdate();
}

void MainWindow::onAutoStartUpdate()
{
    ui.startButton->click();
}

void MainWindow::onAppendText(const QString& text)
{
    // As plain text: a file named "x<b>bold.txt" is shown as it is named.
    QScrollBar* bar = ui.outputTextEdit->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor cursor(ui.outputTextEdit->document());
    cursor.movePosition(QTextCursor::End);
    if (!ui.outputTextEdit->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    if (following)
        bar->setValue(bar->maximum());
}

void MainWindow::onProgressUpdate(qreal doneFrac)
{
    // Truncated toward zero; a fraction outside 0..1 (or not a number)
    // would be refused by the bar and freeze it, so it is held to the ends.
    const double scaled = 1000.0 * doneFrac;
    ui.totalProgressBar->setValue(scaled > 0 ? int(std::min(scaled, 1000.0)) : 0);
}

void MainWindow::onDownloadProgress(quint64 downloadDone, quint64 downloadTotal, quint64 speed,
                                    bool downloading)
{
    ui.totalSizeLabel->setVisible(downloading);
    ui.label_6->setVisible(downloading);
    ui.totalTotalSizeLabel->setVisible(downloading);
    ui.downloadSpeedLabel->setVisible(downloading);
    if (!downloading)
        return;
    ui.totalSizeLabel->setText(tr("%1 KB").arg(kilobytes(downloadDone)));
    ui.totalTotalSizeLabel->setText(tr("%1 KB").arg(kilobytes(downloadTotal)));
    ui.downloadSpeedLabel->setText(tr("%1 KB/s").arg(kilobytes(speed)));
}

void MainWindow::onUpdateFinished()
{
    supportLog->outcome(engine->getSummary().upToDate ? QStringLiteral("up-to-date")
                                                      : QStringLiteral("updated"),
                        0, configuration->clientVersion);
    readyToLaunch = true;
    ui.startButton->setText(tr("Start Voxharbor"));
    ui.startButton->setEnabled(true);
}

void MainWindow::onUpdateCanceled()
{
    const bool failed = !engine->getFailureCode().isEmpty();
    supportLog->outcome(failed ? QStringLiteral("failed") : QStringLiteral("cancelled"), 0,
                        configuration->clientVersion, engine->getFailureReason());
    if (abortRequested) {
        QCoreApplication::quit();
        return;
    }
    readyToLaunch = false;
    engine->reset();
    ui.startButton->setText(tr("Restart"));
    ui.startButton->setEnabled(true);
    onAppendText(tr("Update cancelled"));
    ui.totalProgressBar->setValue(0);
    showCriticalLater(tr("Update"), tr("Update cancelled. Push \"Details\" to check reasons."));
}

void MainWindow::onError(const QString& errorMessage)
{
    onAppendText(errorMessage);
    showCriticalLater(errorTitle(), errorMessage);
}

void MainWindow::onFatalError(const QString& errorMessage)
{
    supportLog->outcome(QStringLiteral("error"), ExitEngineError, configuration->clientVersion,
                        errorMessage);
    showCriticalLater(errorTitle(), errorMessage, [] { QCoreApplication::exit(ExitEngineError); });
}

// A box runs an event loop of its own. Opened inside one of the engine's
// signals it would run in the middle of the task tree's work, which the
// engine may just have let go: its deletion, due at the next turn of an
// event loop, would then happen under the frames still walking the tree.
// So the box opens from the event loop, once the signal has returned.
void MainWindow::showCriticalLater(const QString& title, const QString& text,
                                   std::function<void()> afterwards)
{
    QMetaObject::invokeMethod(
        this,
        [this, title, text, afterwards] {
            showCritical(this, title, text);
            if (afterwards)
                afterwards();
        },
        Qt::QueuedConnection);
}

void MainWindow::onFatalConfigError(const QString& errorMessage)
{
    supportLog->outcome(QStringLiteral("error"), ExitConfigurationError,
                        configuration->clientVersion, errorMessage);
    // No parent: the window may not be shown yet.
    showCritical(nullptr, errorTitle(), errorMessage);
    QCoreApplication::exit(ExitConfigurationError);
}

void MainWindow::onBannerFound(const QByteArray& bannerImage, const QString& clickUrl)
{
    const QImage image = QImage::fromData(bannerImage);
    if (image.isNull())
        return;
    ui.banner->setUrl(clickUrl);
    ui.banner->setPixmap(QPixmap::fromImage(image));
}

QMenu* MainWindow::makeLogMenu()
{
    QMenu* menu = ui.outputTextEdit->createStandardContextMenu();
    menu->addSeparator();
    QAction* copyAll = menu->addAction(tr("Copy the whole log"));
    connect(copyAll, &QAction::triggered, this, &MainWindow::copyLog);
    return menu;
}

void MainWindow::copyLog()
{
    QGuiApplication::clipboard()->setText(ui.outputTextEdit->toPlainText());
}

void MainWindow::onLogMenuRequested(const QPoint& at)
{
    QMenu* menu = makeLogMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(ui.outputTextEdit->viewport()->mapToGlobal(at));
}

void MainWindow::onDetailsPressed()
{
    if (!ui.outputTextEdit->isVisible())
        return;
    QScrollBar* bar = ui.outputTextEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!engine->busy()) {
        event->accept();
        return;
    }
    event->ignore();
    if (abortRequested)
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Question"),
        tr("<p>Update in progress.</p><p>Are you sure you want to abort?</p>"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The question ran an event loop of its own: the run may have ended
    // meanwhile, and then there is nothing left to cancel and the window
    // closes as asked.
    if (!engine->busy()) {
        event->accept();
        return;
    }
    abortRequested = true;
    engine->cancelUpdate();
}
