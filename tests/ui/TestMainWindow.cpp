#include "TestMainWindow.h"

#include "DevKey.h"
#include "EnumNames.h"
#include "Pictures.h"

#include "ModalAnswerer.h"
#include "TreeBuilder.h"
#include "WindowRig.h"
#include "app/ProductInfo.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateIniData.h"
#include "ui/UrlClickLabel.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include <functional>
#include <limits>

namespace {

// Upper bound for a whole update run and for the watchdog. The waits return as soon as their
// condition holds, so the full time passes only when something hangs.
constexpr int RunTimeoutMs = 30000;
// Used both to set the server's routes and to count its hits, so the two must agree on this exact
// path.
const QString readmePath = EngineFixture::remote(QStringLiteral("client/readme.txt"));

// Runs the application's event loop until something ends it, as the program
// does; a watchdog ends it with 99 if nothing does.
int runEventLoop(QObject* context, const std::function<void()>& first)
{
    // A local timer: leaving the function destroys it, so a late timeout cannot end the event loop
    // of a following test.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // 99 differs from the codes 0, 1 and 2 that the tests expect, so a hang shows up as a wrong
    // exit code.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(RunTimeoutMs);
    // The zero delay queues `first` until exec() is running. Called directly, it could ask the
    // application to exit before there is a loop to end, and that request would be lost. If
    // `context` is destroyed before then, the call is dropped.
    QTimer::singleShot(0, context, first);
    return QCoreApplication::exec();
}

// The first request for the readme hangs, so the run stays in its download
// stage until the test acts; later requests are served.
void stallFirstReadmeRequest(EngineFixture& fixture)
{
    // Both routes carry the same body and differ only in the fault, so a restarted run receives
    // the content that the stalled request announced.
    fixture.server.setRoutes(readmePath,
                             {FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders,
                                                            QByteArrayLiteral("new readme")),
                              FaultyHttpServer::Route::with(FaultyHttpServer::NoFault,
                                                            QByteArrayLiteral("new readme"))});
}

} // namespace

// Pins a freshly built window before any run. Widgets are looked up by name here as in the other
// tests, so renaming one in the form breaks these lookups.
void TestMainWindow::formAsDesigned()
{
    WindowRig rig;
    MainWindow& window = rig.window();
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Voxharbor 3 Client Update"));
    // With this constraint the window follows the size its layout asks for, which
    // detailsButtonShowsAndHidesLog relies on when the log appears and goes.
    QCOMPARE(window.layout()->sizeConstraint(), QLayout::SetFixedSize);
    QVERIFY(rig.widget<QLabel>("kvrLabel")
                ->text()
                .contains(QLatin1String("Voxharbor 3 Client Update")));

    auto* logo = rig.widget<UrlClickLabel>("voxharborLabel");
    QVERIFY(!logo->pixmap().isNull());
    QCOMPARE(logo->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(logo->getUrl(), ProductInfo::vendorHomePage());
    auto* copyright = rig.widget<QLabel>("copyrightLabel");
    QVERIFY(copyright->openExternalLinks());
    QVERIFY(copyright->text().contains(ProductInfo::vendorHomePage()));

    auto* banner = rig.widget<UrlClickLabel>("banner");
    // Equal minimum and maximum sizes fix the label, and scaled contents fit a picture into it, so
    // a banner of another size cannot change the layout.
    QCOMPARE(banner->minimumSize(), QSize(468, 60));
    QCOMPARE(banner->maximumSize(), QSize(468, 60));
    QVERIFY(banner->hasScaledContents());
    QVERIFY(banner->pixmap().isNull());
    QCOMPARE(banner->getUrl(), QString());

    auto* bar = rig.widget<QProgressBar>("totalProgressBar");
    QCOMPARE(bar->minimum(), 0);
    // A range of 1000 makes one step a tenth of a percent; the values in progressBar_data depend
    // on it.
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(bar->value(), 0);
    auto* log = rig.widget<QTextEdit>("outputTextEdit");
    QVERIFY(log->isReadOnly());
    // isHidden() reports the widget's own hidden flag. isVisible() would also be false for a child
    // that is merely waiting for its window to be shown, and would prove nothing here.
    QVERIFY(log->isHidden());
    QCOMPARE(log->maximumHeight(), 100);
    QVERIFY(rig.widget<QPushButton>("detailsButton")->isCheckable());
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Start Update"));
    QVERIFY(rig.startButton()->isDefault());
    QVERIFY(rig.startButton()->isEnabled());
    // The download figures stay hidden until a transfer runs.
    for (const char* name :
         {"downloadSpeedLabel", "totalSizeLabel", "label_6", "totalTotalSizeLabel"})
        QVERIFY2(rig.widget<QLabel>(name)->isHidden(), name);

    // The tab order, round the window's focus chain.
    QList<QWidget*> tabOrder;
    // The focus chain is a ring, so following it from the start button leads back there and ends
    // the loop.
    QWidget* next = rig.startButton();
    do {
        // The chain also holds labels and other widgets that Tab skips. Testing the one bit
        // accepts the stronger policies too, since they include TabFocus.
        if (next->focusPolicy() & Qt::TabFocus)
            tabOrder << next;
        next = next->nextInFocusChain();
    } while (next != rig.startButton());
    // The log belongs in the list although it is hidden at this point, because the chain keeps
    // hidden widgets.
    QCOMPARE(tabOrder,
             (QList<QWidget*>{rig.startButton(), rig.widget<QPushButton>("detailsButton"), log}));
}

// Amounts are bytes, and the labels show thousands of bytes rounded down: 10500 becomes 10 KB. The
// unit is 1000 and not 1024, as 52428800 must read 52428 KB where 1024 would give 51200.
void TestMainWindow::downloadLabels_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("speed");
    QTest::addColumn<QStringList>("texts"); // done, total, speed

    // clang-format off
    QTest::newRow("zero total")   << Q_UINT64_C(0)          << Q_UINT64_C(0)           << Q_UINT64_C(0)         << QStringList{"0 KB", "0 KB", "0 KB/s"};
    // One byte short of a full unit, so rounding to the nearest would wrongly give 1 KB.
    QTest::newRow("bytes")        << Q_UINT64_C(999)        << Q_UINT64_C(999)         << Q_UINT64_C(999)       << QStringList{"0 KB", "0 KB", "0 KB/s"};
    QTest::newRow("rounded down") << Q_UINT64_C(1999)       << Q_UINT64_C(10500)       << Q_UINT64_C(999)       << QStringList{"1 KB", "10 KB", "0 KB/s"};
    QTest::newRow("kilobytes")    << Q_UINT64_C(1000)       << Q_UINT64_C(250000)      << Q_UINT64_C(64000)     << QStringList{"1 KB", "250 KB", "64 KB/s"};
    QTest::newRow("megabytes")    << Q_UINT64_C(1500000)    << Q_UINT64_C(52428800)    << Q_UINT64_C(2000000)   << QStringList{"1500 KB", "52428 KB", "2000 KB/s"};
    // 17179869184 needs more than 32 bits and 4000000000 more than a signed 32-bit integer, so a
    // narrowing on the way to the labels would change the texts.
    QTest::newRow("gigabytes")    << Q_UINT64_C(4000000000) << Q_UINT64_C(17179869184) << Q_UINT64_C(123456789) << QStringList{"4000000 KB", "17179869 KB", "123456 KB/s"};
    // clang-format on
}

void TestMainWindow::downloadLabels()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(quint64, speed);
    QFETCH(QStringList, texts);

    WindowRig rig;
    auto* doneLabel = rig.widget<QLabel>("totalSizeLabel");
    auto* totalLabel = rig.widget<QLabel>("totalTotalSizeLabel");
    auto* speedLabel = rig.widget<QLabel>("downloadSpeedLabel");
    // label_6 has no figure to compare, but it must appear and vanish together with the three that
    // do.
    const QList<QLabel*> all{doneLabel, rig.widget<QLabel>("label_6"), totalLabel, speedLabel};

    // The labels are read right after the emit, so the window has to update them within the signal
    // and not through a queued call.
    emit rig.engine().downloadProgress(done, total, speed, true);
    QCOMPARE((QStringList{doneLabel->text(), totalLabel->text(), speedLabel->text()}), texts);
    for (QLabel* label : all)
        QVERIFY(!label->isHidden());

    // Not downloading: hidden, texts kept.
    emit rig.engine().downloadProgress(7777777, 8888888, 9999999, false);
    // Had the second signal reached the texts, the first label would now read 7777 KB.
    QCOMPARE((QStringList{doneLabel->text(), totalLabel->text(), speedLabel->text()}), texts);
    for (QLabel* label : all)
        QVERIFY(label->isHidden());
}

// The expected value is the fraction times 1000, cut to an integer and held within 0 to 1000:
// 0.4567 gives 456.7 and so 456, 0.0009 gives 0.9 and so 0, and 1.25 gives 1250 and so 1000.
void TestMainWindow::progressBar_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("value");

    // clang-format off
    QTest::newRow("truncated")    << 0.4567 << 456;
    QTest::newRow("done")         << 1.0    << 1000;
    QTest::newRow("nothing")      << 0.0    << 0;
    QTest::newRow("tiny")         << 0.0009 << 0;
    QTest::newRow("above one")    << 1.25   << 1000;
    QTest::newRow("negative")     << -0.2   << 0;
    // NaN compares false with both limits, so a plain range check can let it through, and
    // converting it to an integer is undefined. It has to be caught separately and count as
    // nothing done.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
    // clang-format on
}

void TestMainWindow::progressBar()
{
    QFETCH(double, fraction);
    QFETCH(int, value);

    WindowRig rig;
    auto* bar = rig.widget<QProgressBar>("totalProgressBar");
    // Moves the bar to 500 first. Otherwise the rows that expect 0 would pass on an untouched bar,
    // and QProgressBar ignores values outside its range, so an unclamped 1250 would leave 500
    // standing.
    emit rig.engine().updateProgress(0.5);
    emit rig.engine().updateProgress(fraction);
    QCOMPARE(bar->value(), value);
}

// Fills the log while it is hidden, then opens and closes it, checking the scroll position and the
// window's height each time.
void TestMainWindow::detailsButtonShowsAndHidesLog()
{
    WindowRig rig;
    MainWindow& window = rig.window();
    window.show();
    // The heights compared below mean something only once the window has been laid out and
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* details = rig.widget<QPushButton>("detailsButton");
    auto* log = rig.widget<QTextEdit>("outputTextEdit");
    // Fifty lines need more than the log's maximum height of 100 pixels, so the scroll bar gets a
    // range to test.
    for (int i = 0; i < 50; ++i)
        emit rig.engine().message(QStringLiteral("line %1").arg(i));
    QVERIFY(rig.logText().endsWith(QLatin1String("line 48\nline 49")));
    // The height without the log, the base for both comparisons below.
    const int shortHeight = window.height();

    QTest::mouseClick(details, Qt::LeftButton);
    QVERIFY(log->isVisible());
    QScrollBar* scroll = log->verticalScrollBar();
    // Layout and scroll range settle in events that follow the click, so this and the height
    // checks poll instead of comparing once.
    QTRY_VERIFY(scroll->maximum() > 0);
    // An opened log has to stand at its end, where the newest message is.
    QTRY_COMPARE(scroll->value(), scroll->maximum());
    // The fixed-size layout makes room for the log.
    QTRY_VERIFY(window.height() > shortHeight + 50);

    QTest::mouseClick(details, Qt::LeftButton);
    QVERIFY(!log->isVisible());
    // Exactly the old height: the window must give back all the room it took for the log.
    QTRY_COMPARE(window.height(), shortHeight);
}

// The log's context menu has an entry that puts the whole log on the
// clipboard, for a support request, whatever is selected.
// Log lines are shown as they are, never read as markup, and the log
// keeps only its newest lines.
void TestMainWindow::logIsPlainAndBounded()
{
    WindowRig rig;
    emit rig.engine().message(QStringLiteral("add/replace x<b>bold.txt &amp; more"));
    QCOMPARE(rig.logText(), QStringLiteral("add/replace x<b>bold.txt &amp; more"));
    for (int i = 0; i < MainWindow::MaxLogLines + 10; ++i)
        emit rig.engine().message(QStringLiteral("line %1").arg(i));
    auto* log = rig.widget<QTextEdit>("outputTextEdit");
    QCOMPARE(log->document()->blockCount(), MainWindow::MaxLogLines);
    QVERIFY(rig.logText().endsWith(QStringLiteral("\nline %1").arg(MainWindow::MaxLogLines + 9)));
}

// What the desktop and assistive tools need: an icon, and names for the
// parts that show no text of their own.
void TestMainWindow::iconAndAccessibleNames()
{
    WindowRig rig;
    QVERIFY(!rig.window().windowIcon().isNull());
    for (const char* name : {"banner", "voxharborLabel", "totalProgressBar"})
        QVERIFY2(!rig.widget<QWidget>(name)->accessibleName().isEmpty(), name);
}

// Engine texts in a box are plain text too.
void TestMainWindow::boxesShowTextAsItIs()
{
    WindowRig rig;
    ModalAnswerer answerer;
    emit rig.engine().error(QStringLiteral("Could not rename 'x<b>y'"), QStringLiteral("install"));
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).text, QStringLiteral("Could not rename 'x<b>y'"));
    QCOMPARE(answerer.boxes.at(0).textFormat, Qt::PlainText);
}

void TestMainWindow::logCanBeCopiedWhole()
{
    WindowRig rig;
    MainWindow& window = rig.window();
    for (int i = 0; i < 3; ++i)
        emit rig.engine().message(QStringLiteral("line %1").arg(i));
    std::unique_ptr<QMenu> menu(window.makeLogMenu());
    QAction* copyAll = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Copy the whole log"))
            copyAll = action;
    QVERIFY(copyAll);
    QGuiApplication::clipboard()->clear();
    copyAll->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line 0\nline 1\nline 2"));
}

// Only the alpha text carries the client version; the stable channel shows nothing.
void TestMainWindow::channelLabel_data()
{
    QTest::addColumn<UpdateChannel>("channel");
    QTest::addColumn<QString>("text");

    QTest::newRow("stable") << StableChannel << QString();
    QTest::newRow("beta") << BetaChannel << QStringLiteral("Beta channel");
    QTest::newRow("alpha") << AlphaChannel << QStringLiteral("Alpha channel (1400)");
}

void TestMainWindow::channelLabel()
{
    QFETCH(UpdateChannel, channel);
    QFETCH(QString, text);

    WindowRig rig;
    // Set after the window was built, so setUIToConfigSpecs() has to read the configuration
    // afresh. The version is set for each row, which lets the beta and stable rows prove that they
    // leave it out.
    rig.fixture.configuration.updateChannel = channel;
    rig.fixture.configuration.clientVersion = 1400;
    rig.window().setUIToConfigSpecs();
    QCOMPARE(rig.widget<QLabel>("versionLabel")->text(), text);
}

void TestMainWindow::startButtonThroughRun()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    WindowRig rig;
    ModalAnswerer answerer;
    MainWindow& window = rig.window();
    window.show();
    QPushButton* start = rig.startButton();

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("Start Update"));
    QVERIFY(rig.engine().busy());
    const MainTaskSpecification* task = rig.engine().getMainTask();
    window.onAutoStartUpdate(); // a further press changes nothing
    QCOMPARE(rig.engine().getMainTask(), task);

    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Start Voxharbor"), RunTimeoutMs);
    QVERIFY(start->isEnabled());
    QVERIFY(window.isReadyToLaunch());
    QCOMPARE(treebuilder::readFile(rig.fixture.rootFile(QStringLiteral("readme.txt"))),
             QByteArray("new readme"));
    QVERIFY(rig.logText().contains(QLatin1String("Update successfully finished")));
    QVERIFY(answerer.boxes.isEmpty());

    // Now the button starts the client and closes the window.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rig.clientStartedMark()), RunTimeoutMs);
}

void TestMainWindow::cancelledRunOffersRestart()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    WindowRig rig;
    stallFirstReadmeRequest(rig.fixture);
    ModalAnswerer answerer;
    QPushButton* start = rig.startButton();

    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.fixture.server.hits(readmePath), 1, RunTimeoutMs);
    rig.engine().cancelUpdate();

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, RunTimeoutMs);
    QCOMPARE(answerer.boxes.at(0).title, QStringLiteral("Update"));
    QCOMPARE(answerer.boxes.at(0).text,
             QStringLiteral("Update cancelled. Push \"Details\" to check reasons."));
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(start->text(), QStringLiteral("Restart"));
    QVERIFY(start->isEnabled());
    QVERIFY(!rig.window().isReadyToLaunch());
    QCOMPARE(rig.engine().getState(), UpdateEngine::EngineIdle);
    QCOMPARE(rig.widget<QProgressBar>("totalProgressBar")->value(), 0);
    QVERIFY(rig.logText().endsWith(QLatin1String("User aborted update\nUpdate cancelled")));

    // The restart resumes the kept session and completes.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Start Voxharbor"), RunTimeoutMs);
    QVERIFY(rig.logText().contains(QLatin1String("Previous update session for v. 12 found")));
    QCOMPARE(answerer.boxes.size(), 1);
}

void TestMainWindow::closeQuestionAnsweredNo()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    WindowRig rig;
    stallFirstReadmeRequest(rig.fixture);
    MainWindow& window = rig.window();
    window.show();
    ModalAnswerer answerer(QMessageBox::No);

    // Idle: closes without a question.
    QVERIFY(window.close());
    QVERIFY(answerer.boxes.isEmpty());
    window.show();

    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.fixture.server.hits(readmePath), 1, RunTimeoutMs);
    QVERIFY(!window.close());
    QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Question")});
    QCOMPARE(answerer.boxes.at(0).text,
             QStringLiteral("<p>Update in progress.</p><p>Are you sure you want to abort?</p>"));
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Question);
    QVERIFY(answerer.boxes.at(0).hadParent);
    // A stray Enter must not abort the update.
    QCOMPARE(answerer.boxes.at(0).defaultButton, QMessageBox::No);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isAbortRequested());
    QCOMPARE(rig.engine().getState(), UpdateEngine::EngineRunning);

    // A No is not remembered: the next attempt asks again.
    QVERIFY(!window.close());
    QCOMPARE(answerer.boxes.size(), 2);
    rig.engine().cancelUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine().getState(), UpdateEngine::EngineIdle, RunTimeoutMs);
}

void TestMainWindow::closeQuestionAnsweredYesQuitsWhenCancelled()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    WindowRig rig;
    stallFirstReadmeRequest(rig.fixture);
    MainWindow& window = rig.window();
    window.show();
    ModalAnswerer answerer(QMessageBox::Yes);

    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.fixture.server.hits(readmePath), 1, RunTimeoutMs);
    const int exitCode = runEventLoop(&window, [&] { window.close(); });

    QCOMPARE(exitCode, 0);
    QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Question")});
    QVERIFY(window.isAbortRequested());
    // Quitting is all that follows: no restart offered, no box.
    QCOMPARE(rig.engine().getState(), UpdateEngine::EngineCanceled);
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Start Update"));
    QVERIFY(rig.logText().endsWith(QLatin1String("User aborted update")));
    // The session is kept for the next start.
    QString dir;
    QVERIFY(UpdateIniData::get(nullptr, nullptr, &dir));
    QVERIFY(QFileInfo(dir).isDir());
}

void TestMainWindow::closeAfterYesRefusedWithoutAsking()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    WindowRig rig;
    MainWindow& window = rig.window();
    window.show();
    ModalAnswerer answerer(QMessageBox::Yes);
    // Prepared but not yet running: busy, and a cancel has nothing to stop
    // yet, so the engine stays busy after the Yes.
    QVERIFY(rig.engine().initialize());

    QVERIFY(!window.close());
    QVERIFY(window.isAbortRequested());
    QVERIFY(!window.close());
    QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Question")});
    QVERIFY(window.isVisible());

    // The run ends well instead: the window stays, and then closes freely.
    rig.engine().startUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(rig.startButton()->text(), QStringLiteral("Start Voxharbor"),
                              RunTimeoutMs);
    QVERIFY(window.isVisible());
    QVERIFY(window.close());
    QCOMPARE(answerer.boxes.size(), 1);
}

void TestMainWindow::yesAfterRunEndedClosesWindow()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    WindowRig rig;
    MainWindow& window = rig.window();
    window.show();
    ModalAnswerer answerer(QMessageBox::Yes);
    // The question stays open until the run has ended behind it.
    answerer.answerOnlyWhen([&] { return !rig.engine().busy(); });

    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    const bool closed = window.close();
    QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Question")});
    QCOMPARE(rig.engine().getState(), UpdateEngine::EngineFinished);
    QVERIFY(closed);
    // Nothing is left to cancel: the window closes as the user asked.
    QVERIFY(!window.isVisible());
    QVERIFY(!window.isAbortRequested());
}

void TestMainWindow::errorIsLoggedAndShown()
{
    WindowRig rig;
    ModalAnswerer answerer;
    emit rig.engine().error(QStringLiteral("file x timed out"), QStringLiteral("download"));
    QTRY_COMPARE(answerer.titles(), QStringList{QStringLiteral("Error")});
    QCOMPARE(answerer.boxes.at(0).text, QStringLiteral("file x timed out"));
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes.at(0).parent.data(), &rig.window());
    QVERIFY(rig.logText().endsWith(QLatin1String("file x timed out")));
}

// The row names the signal to emit; both signals end in a box.
void TestMainWindow::boxesOpenAfterTheEngineSignalReturns_data()
{
    QTest::addColumn<QString>("signal");
    QTest::newRow("error") << "error";
    QTest::newRow("cancelled") << "cancelled";
}

// A box's event loop inside the engine's signal would run while the task
// tree that sent it is still on the stack, and could delete it there.
void TestMainWindow::boxesOpenAfterTheEngineSignalReturns()
{
    QFETCH(QString, signal);

    WindowRig rig;
    ModalAnswerer answerer;
    UpdateEngine& engine = rig.engine();
    qsizetype boxesDuringSignal = -1;
    const auto record = [&] { boxesDuringSignal = answerer.boxes.size(); };
    // Connected after the window, so these run once the window's slots have.
    connect(&engine, &UpdateEngine::error, this, record);
    connect(&engine, &UpdateEngine::updateCanceled, this, record);

    if (signal == QLatin1String("error"))
        emit engine.error(QStringLiteral("file x timed out"), QStringLiteral("download"));
    else
        emit engine.updateCanceled();

    QCOMPARE(boxesDuringSignal, 0);
    QTRY_COMPARE(answerer.boxes.size(), 1);
}

// Engine errors end the loop with 2 and have the window as parent of their box; configuration
// errors end it with 1 and a box without parent.
void TestMainWindow::fatalErrorsEndEventLoop_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("boxHasParent");

    // clang-format off
    QTest::newRow("engine")            << "engine"        << "broken"                                << 2 << true;
    // Unlike the other two texts, which the test emits itself, this one has to come from the
    // program.
    QTest::newRow("initialize failed") << "no mirrors"    << "mirrors.ini is missing, cannot proceed." << 2 << true;
    QTest::newRow("configuration")     << "configuration" << "Unable to create temp directory."      << 1 << false;
    // clang-format on
}

void TestMainWindow::fatalErrorsEndEventLoop()
{
    QFETCH(QString, cause);
    QFETCH(QString, text);
    QFETCH(int, exitCode);
    QFETCH(bool, boxHasParent);

    WindowRig rig;
    ModalAnswerer answerer;
    const int code = runEventLoop(&rig.window(), [&] {
        if (cause == QLatin1String("engine")) {
            emit rig.engine().fatalError(text, QStringLiteral("settings"));
        } else if (cause == QLatin1String("configuration")) {
            emit rig.fixture.configuration.fatalError(text, QStringLiteral("arguments"));
        } else {
            QFile::remove(rig.fixture.rootFile(QStringLiteral("mirrors.ini")));
            rig.startButton()->click();
        }
    });

    QCOMPARE(code, exitCode);
    QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Error")});
    QCOMPARE(answerer.boxes.at(0).text, text);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes.at(0).hadParent, boxHasParent);
    // A failed start leaves the button as it was.
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Start Update"));
    QVERIFY(rig.startButton()->isEnabled());
}

void TestMainWindow::bannerShownOnlyForPictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");

    QTest::newRow("picture") << pictures::pngBytes() << true;
    QTest::newRow("not a picture") << QByteArray("<html>not found</html>") << false;
    QTest::newRow("cut picture") << pictures::pngBytes().left(40) << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestMainWindow::bannerShownOnlyForPictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);

    WindowRig rig;
    auto* banner = rig.widget<UrlClickLabel>("banner");
    // An address set beforehand reveals whether refused bytes still change it: picture and address
    // must change together or not at all.
    banner->setUrl(QStringLiteral("https://before.example/"));
    emit rig.engine().bannerFound(bytes, QStringLiteral("https://after.example/"));
    QCOMPARE(!banner->pixmap().isNull(), shown);
    QCOMPARE(banner->getUrl(), shown ? QStringLiteral("https://after.example/")
                                     : QStringLiteral("https://before.example/"));
}
