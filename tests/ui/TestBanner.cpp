#include "TestBanner.h"

#include "BannerResponder.h"
#include "EngineFixture.h"
#include "FaultyHttpServer.h"
#include "Pictures.h"
#include "engine/UpdateEngine.h"
#include "ui/Banner.h"
#include "ui/MainWindow.h"
#include "ui/UrlClickLabel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QImage>
#include <QTimerEvent>
#include <QtTest>

namespace {

// Upper limit for each QTRY wait. A wait ends as soon as its condition holds, so only a failing
// test takes the full five seconds.
constexpr int WaitMs = 5000;
const QString loopback = QStringLiteral("127.0.0.1");

// What QDesktopServices would have opened.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by name through the meta-object, so it has to be a slot with the
    // name given to setUrlHandler.
    void open(const QUrl& url) { urls << url; }
};

// Delivers the timeout event directly, so the banner has handled it when this returns and no test
// waits for the real timer. The id is read on each call, since a retry may run under a new timer.
void expire(Banner& banner)
{
    QTimerEvent event(banner.getTimeoutTimerId());
    QCoreApplication::sendEvent(&banner, &event);
}

} // namespace

void TestBanner::answerToFirstRequest_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("found"); // empty: no signal

    // The prefix is 23 bytes long, so the image address has exactly 1000 bytes and the comma after
    // it is byte 1001.
    const QByteArray longImage = "http://banners.example/" + QByteArray(1000 - 23, 'i');
    const QByteArray cutClick = "https://www.example.com/" + QByteArray(200, 'c');
    // The comma after byte 1024 would make a third field if it were read.
    const QByteArray overLong = longImage + ',' + cutClick + ",tail";
    const QString keptClick = QString::fromLatin1(cutClick.left(1024 - 1001));

    // clang-format off
    QTest::newRow("two fields")     << QByteArray("http://b.example/x.png,https://www.example.com/") << QStringList{"http://b.example/x.png", "https://www.example.com/"};
    // An empty click address still counts as a second field, so the banner is found.
    QTest::newRow("empty click")    << QByteArray("http://b.example/x.png,")  << QStringList{"http://b.example/x.png", ""};
    QTest::newRow("latin-1 bytes")  << QByteArray("http://b.example/\xe4.png,x") << QStringList{QString::fromLatin1("http://b.example/\xe4.png"), "x"};
    // Exactly two fields are needed: two commas are refused just like none.
    QTest::newRow("three fields")   << QByteArray("a,b,c")                    << QStringList{};
    QTest::newRow("one field")      << QByteArray("http://b.example/x.png")   << QStringList{};
    QTest::newRow("empty datagram") << QByteArray()                           << QStringList{};
    QTest::newRow("cut at 1024")    << overLong                               << QStringList{QString::fromLatin1(longImage), keptClick};
    // clang-format on
}

void TestBanner::answerToFirstRequest()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, found);

    BannerResponder responder;
    QVERIFY(responder.isListening());
    responder.answer = {{BannerResponder::Server, reply}};
    Banner banner(nullptr, loopback, responder.port());
    QSignalSpy spy(&banner, &Banner::bannerFound);

    banner.run();
    QTRY_COMPARE_WITH_TIMEOUT(responder.requests.size(), 1, WaitMs);
    QCOMPARE(responder.requests.at(0), QByteArray("\x01\x01", 2));
    // Any reply ends the wait: no retry follows, valid or not.
    QTRY_VERIFY_WITH_TIMEOUT(!banner.isWaitingForReply(), WaitMs);
    if (found.isEmpty()) {
        // Gives an unwanted signal time to show up before the count is checked.
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
    } else {
        // There is no further wait here: the signal must be out by the time the banner is seen to
        // have stopped waiting.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), found.at(0));
        QCOMPARE(spy.at(0).at(1).toString(), found.at(1));
    }
    QCOMPARE(responder.requests.size(), 1);
}

void TestBanner::noAnswerMeansOneRetryThenSilence()
{
    // The answer list stays empty, so the responder logs requests without replying.
    BannerResponder responder;
    Banner banner(nullptr, loopback, responder.port());
    QSignalSpy spy(&banner, &Banner::bannerFound);

    banner.run();
    QTRY_COMPARE_WITH_TIMEOUT(responder.requests.size(), 1, WaitMs);
    QVERIFY(banner.isWaitingForReply());

    // The first timeout sends the request again and the banner goes on waiting.
    expire(banner);
    QTRY_COMPARE_WITH_TIMEOUT(responder.requests.size(), 2, WaitMs);
    QVERIFY(banner.isWaitingForReply());

    // The second timeout gives up at once, and the pause after it would reveal a third request.
    expire(banner);
    QVERIFY(!banner.isWaitingForReply());
    QTest::qWait(100);
    QCOMPARE(responder.requests.size(), 2);

    // A late answer still counts.
    responder.sendToClient(BannerResponder::Server, "http://b.example/late.png,");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, WaitMs);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("http://b.example/late.png"));
}

void TestBanner::strangersAreIgnored_data()
{
    QTest::addColumn<int>("stranger");
    QTest::newRow("same address, other port") << int(BannerResponder::OtherPort);
    QTest::newRow("other address, same port") << int(BannerResponder::OtherAddress);
}

void TestBanner::strangersAreIgnored()
{
    QFETCH(int, stranger);

    BannerResponder responder;
    if (stranger == BannerResponder::OtherAddress && !responder.hasOtherAddress())
        QSKIP("127.0.0.2 cannot be bound here");
    const auto from = BannerResponder::Sender(stranger);
    responder.answer = {{from, "http://evil.example/x.png,https://evil.example/"}};
    Banner banner(nullptr, loopback, responder.port());
    QSignalSpy spy(&banner, &Banner::bannerFound);

    banner.run();
    // The responder logs a request and answers it in the same slot call, so once the request is
    // seen the stranger's datagram has been sent. The pause then lets it arrive.
    QTRY_COMPARE_WITH_TIMEOUT(responder.requests.size(), 1, WaitMs);
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);
    // The stranger's datagram did not end the wait for the real answer.
    QVERIFY(banner.isWaitingForReply());

    // Goes to the address and port noted from the request, which is the socket the banner is still
    // waiting on.
    responder.sendToClient(BannerResponder::Server,
                           "http://good.example/x.png,https://good.example/");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, WaitMs);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("http://good.example/x.png"));
}

void TestBanner::onlyIPv4IsAsked()
{
    // "::1" is the IPv6 loopback address, and asking it must not leave the banner waiting for a
    // reply.
    Banner banner(nullptr, QStringLiteral("::1"), 9);
    banner.run();
    QTest::qWait(200);
    QVERIFY(!banner.isWaitingForReply());
}

void TestBanner::engineAsksNothingWhileBannerDownloads()
{
    EngineFixture fixture;
    // The picture stalls after its headers, so the download started below is still unfinished when
    // the engine is asked for a banner.
    fixture.server.setRoute(
        QStringLiteral("/stalled.png"),
        FaultyHttpServer::Route::with(FaultyHttpServer::StallAfterHeaders, QByteArray(1000, 'p')));
    BannerResponder responder;
    UpdateEngine engine(fixture.configuration, nullptr);

    // Called directly, as if a reply had named this picture. The hit on the server shows that the
    // download is under way before getBanner() is called.
    engine.onBannerFound(fixture.server.baseUrl() + QStringLiteral("/stalled.png"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.server.hits(QStringLiteral("/stalled.png")), 1, WaitMs);
    engine.getBanner(loopback, responder.port());
    QTest::qWait(200);
    QVERIFY(responder.requests.isEmpty());
}

void TestBanner::windowShowsBannerFromServer()
{
    EngineFixture fixture;
    const QByteArray picture = pictures::pngBytes(468, 60, Qt::darkCyan);
    fixture.server.serve(QStringLiteral("/banner.png"), picture);
    BannerResponder responder;
    responder.answer = {
        {BannerResponder::Server,
         (fixture.server.baseUrl() + QStringLiteral("/banner.png,https://ad.example/"))
             .toLatin1()}};

    MainWindow window(fixture.configuration, loopback, responder.port());
    auto* banner = window.findChild<UrlClickLabel*>(QStringLiteral("banner"));
    QVERIFY(banner);
    QTRY_VERIFY_WITH_TIMEOUT(!banner->pixmap().isNull(), WaitMs);
    QCOMPARE(banner->pixmap().size(), QSize(468, 60));
    QCOMPARE(banner->getUrl(), QStringLiteral("https://ad.example/"));
    QCOMPARE(responder.requests.size(), 1);
}

void TestBanner::labelOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");

    // clang-format off
    QTest::newRow("https")      << "https://www.example.com/page" << true;
    QTest::newRow("http")       << "http://www.example.com/"      << true;
    QTest::newRow("empty")      << ""                             << false;
    QTest::newRow("file")       << "file:///etc/passwd"           << false;
    QTest::newRow("javascript") << "javascript:alert(1)"          << false;
    // An allowed scheme is not enough: this address has an empty host.
    QTest::newRow("no host")    << "http:///path"                 << false;
    // clang-format on
}

void TestBanner::labelOpensOnlyWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);

    // Every scheme of the table is caught here, so nothing reaches a real
    // browser or file opener.
    OpenedUrls handler;
    const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                              QStringLiteral("file"), QStringLiteral("javascript")};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &handler, "open");

    UrlClickLabel label;
    label.setUrl(url);
    label.resize(100, 30);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QTest::mousePress(&label, Qt::LeftButton);
    QTest::mousePress(&label, Qt::RightButton);

    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    // Both the left and the right press open the address, so a web address is seen twice and any
    // other not at all.
    QCOMPARE(handler.urls.size(), opened ? 2 : 0);
    if (opened)
        QCOMPARE(handler.urls.at(0), QUrl(url));
}

#include "TestBanner.moc"
