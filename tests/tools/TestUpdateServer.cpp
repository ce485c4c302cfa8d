#include "TestUpdateServer.h"

#include "ChannelRollout.h"
#include "app/UpdateChecker.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <optional>

#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QHostAddress loopback(QHostAddress::LocalHost);
// Waited in full where no answer may come; where one comes, it returns early.
constexpr int silenceWaitMs = 300;
// Upper bound for an answer that has to come. askRepeatedly() spends it in steps of 200 ms, which
// makes 15 attempts.
constexpr int answerWaitMs = 3000;
// Applies to each wait separately: start() may use it once for the launch and once more for the
// listening line.
constexpr int processWaitMs = 10000;

// The explicit length keeps the NUL. Built from the bare literal, the array would end at the NUL
// and hold one byte, which garbageIsIgnored() expects the server to ignore.
const QByteArray versionRequest("2\0", 2);
const QByteArray bannerRequest("\x01\x01", 2);

// The three values differ, so a reply with two channels swapped cannot pass. The matching reply is
// "12,13,1400".
const QByteArray standardVersions = "[versions]\nstable=12\nbeta=13\nalpha=1400\n";
// The tests compare this address as text and fetch nothing from it, so nothing has to listen on
// port 8080.
const QByteArray standardImage = "http://127.0.0.1:8080/banner.png";
const QByteArray standardClick = "https://www.example.com/";
// Has to stay below the constants it is built from: they are initialised in order of definition.
// [banner] comes last, so a line appended to this text lands in that group.
const QByteArray standardConfig =
    standardVersions + "[banner]\nimage=" + standardImage + "\nclick=" + standardClick + "\n";

// Both values go in unescaped. A row that wants INI quotes around an address passes them as part
// of the argument.
QByteArray bannerGroup(const QByteArray& image, const QByteArray& click)
{
    return "[banner]\nimage=" + image + "\nclick=" + click + "\n";
}

// The config file of one test, rewritten in place for the reload tests.
class ConfigFile
{
public:
    bool isValid() const { return dir.isValid(); }
    // Stays the same for the life of the object. The server is given the path once, at its start,
    // and a reload has to find the new text there.
    QString path() const { return dir.filePath(QStringLiteral("server.ini")); }

    // Replaces the whole text, so a shorter config leaves no tail of a longer one behind, such as
    // its [banner] group. The flush makes a failed write show in the result and puts the text in
    // the file before a test signals the server.
    bool write(const QByteArray& text) const
    {
        QFile file(path());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text) == text.size() && file.flush();
    }

    bool remove() const { return QFile::remove(path()); }

private:
    // Deletes the directory and the config with it. Tests declare the ConfigFile before the
    // ServerProcess, so the server is gone before its config is.
    QTemporaryDir dir;
};

// update-server on loopback with ports the system picks. A server that is
// still running when the fixture ends is killed, so no test leaves one behind.
class ServerProcess
{
public:
    // A failed QVERIFY or QCOMPARE returns from the test at once, so this is what ends the server
    // then. The wait after kill() lets the process finish before the QProcess member is destroyed,
    // which would otherwise warn about a running process.
    ~ServerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(processWaitMs);
        }
    }

    // Gives the server this descriptor as its stderr instead of a pipe that
    // the fixture reads (log() then stays empty).
    void setStandardError(int fd)
    {
        // Naming a file keeps QProcess from making a pipe for stderr. The modifier runs in the
        // child after that redirection and before the program is loaded, so its dup2() has the
        // last word. Call this before start().
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setChildProcessModifier([fd] { ::dup2(fd, STDERR_FILENO); });
    }

    // True once the server has announced both ports.
    bool start(const QString& configPath, const QStringList& more = {})
    {
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // numbers chosen are known only from the line read below.
        process.start(QStringLiteral(UPDATE_SERVER),
                      QStringList{QStringLiteral("--config"), configPath, QStringLiteral("--bind"),
                                  QStringLiteral("127.0.0.1"), QStringLiteral("--version-port"),
                                  QStringLiteral("0"), QStringLiteral("--banner-port"),
                                  QStringLiteral("0")} +
                          more);
        if (!process.waitForStarted(processWaitMs))
            return false;
        // One deadline for the whole loop, so output that trickles in without a line end cannot
        // restart the wait.
        QDeadlineTimer deadline(processWaitMs);
        while (!process.canReadLine()) {
            // False also when the server has ended, as it does on a bad config.
            if (!process.waitForReadyRead(int(deadline.remainingTime())) && !process.canReadLine())
                return false;
        }
        // readLine() keeps the line end, which the pattern below requires.
        const QString line = QString::fromLatin1(process.readLine());
        static const QRegularExpression listening(QStringLiteral(
            "^listening version 127\\.0\\.0\\.1:(\\d+) banner 127\\.0\\.0\\.1:(\\d+)\\n$"));
        const QRegularExpressionMatch match = listening.match(line);
        if (!match.hasMatch())
            return false;
        versionPort = quint16(match.captured(1).toUInt());
        bannerPort = quint16(match.captured(2).toUInt());
        // A 0 would be the requested port echoed instead of the one bound, and equal numbers would
        // be one port announced twice.
        return versionPort != 0 && bannerPort != 0 && versionPort != bannerPort;
    }

    // Reading stderr empties QProcess's buffer, so the pieces are gathered and each call returns
    // the log since the start. It holds what has arrived so far; use waitForLog() for a line that
    // may still be on its way.
    QByteArray log()
    {
        errorOutput += process.readAllStandardError();
        return errorOutput;
    }

    // Waits until the log holds the text `count` times.
    bool waitForLog(const QByteArray& text, int count = 1)
    {
        // qWaitFor() runs the event loop between checks, which lets QProcess take in new output.
        // The count covers the whole log: a test waiting for a second reload asks for 2, as 1 is
        // already met by the first.
        return QTest::qWaitFor([&] { return log().count(text) >= count; }, processWaitMs);
    }

    // Only for a running server: processId() is 0 otherwise, and kill() with 0 signals the
    // caller's own process group.
    bool signal(int signalNumber) { return ::kill(pid_t(process.processId()), signalNumber) == 0; }

    // A server that has ended already (as start() may have seen) counts too.
    bool waitForExit()
    {
        // waitForFinished() returns false for a process that is no longer running, hence the look
        // at the state first.
        return process.state() == QProcess::NotRunning || process.waitForFinished(processWaitMs);
    }

    // Stops with SIGTERM; true when the server then exits with status 0.
    bool stop()
    {
        process.terminate();
        // The exit status is read only after the exit. A server ended by the signal's default
        // action would report CrashExit, so this demands that it handles SIGTERM and returns by
        // itself.
        return waitForExit() && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // Public for the tests that check state, exit code or stdout themselves. Read stderr through
    // log() only, or the lines taken are missing from it.
    QProcess process;
    // Both ports stay 0 until start() has parsed the listening line.
    quint16 versionPort = 0;
    quint16 bannerPort = 0;

private:
    QByteArray errorOutput;
};

// One datagram to the server and its answer, if one comes within the wait.
std::optional<QNetworkDatagram> ask(quint16 port, const QByteArray& payload,
                                    int waitMs = answerWaitMs, quint16* clientPort = nullptr)
{
    // A new socket for each question, on a port the system picks, so a late answer to an earlier
    // question is not mistaken for this one. A failed bind or send gives nullopt just as silence
    // does.
    QUdpSocket client;
    if (!client.bind(loopback, 0) ||
        client.writeDatagram(payload, loopback, port) != payload.size())
        return std::nullopt;
    // Read while the socket is still open, and set even if no answer follows. answersBanner() uses
    // it to find its own line in the log.
    if (clientPort)
        *clientPort = client.localPort();
    if (!client.waitForReadyRead(waitMs) || !client.hasPendingDatagrams())
        return std::nullopt;
    return client.receiveDatagram();
}

// The answer to `request` from a bound client, asked again every 200 ms:
// for a server whose queue a test has just flooded, where a datagram
// finding no room is dropped.
std::optional<QByteArray> askRepeatedly(QUdpSocket& client, quint16 port, const QByteArray& request)
{
    for (int attempt = 0; attempt * 200 < answerWaitMs; ++attempt) {
        if (client.writeDatagram(request, loopback, port) != request.size())
            return std::nullopt;
        if (client.waitForReadyRead(200))
            return client.receiveDatagram().data();
    }
    return std::nullopt;
}

std::optional<QByteArray> askRepeatedly(quint16 port, const QByteArray& request,
                                        const QHostAddress& from = loopback)
{
    QUdpSocket client;
    if (!client.bind(from, 0))
        return std::nullopt;
    return askRepeatedly(client, port, request);
}

// askVersions() fills this by position, so the order of the fields has to match its initialiser.
struct Versions
{
    QByteArray stable;
    QByteArray beta;
    QByteArray alpha;
};

// Asks through the updater's UpdateChecker instead of a raw socket, so a reply also has to make
// sense to the client. A failed checkUpdate() gives nullopt.
std::optional<Versions> askVersions(quint16 port)
{
    UpdateChecker checker(loopback.toString(), port, answerWaitMs);
    if (!checker.checkUpdate())
        return std::nullopt;
    return Versions{checker.getClientStableVersion(), checker.getClientBetaVersion(),
                    checker.getClientAlphaVersion()};
}

// An empty datagram is still an answer here and differs from nullopt. Callers use value_or("no
// answer") so that a missing reply shows as such in the comparison.
std::optional<QByteArray> askBanner(quint16 port, int waitMs = answerWaitMs)
{
    const std::optional<QNetworkDatagram> answer = ask(port, bannerRequest, waitMs);
    if (!answer)
        return std::nullopt;
    return answer->data();
}

} // namespace

// A macro because QVERIFY2 and QCOMPARE return from the function they stand in: inside a helper
// they would end the helper while the test went on. An argument must not be called `versions`, as
// the local of that name would hide it.
#define VERIFY_VERSIONS(port, s, b, a)                                                             \
    do {                                                                                           \
        const std::optional<Versions> versions = askVersions(port);                                \
        QVERIFY2(versions, "no answer to the version query");                                      \
        QCOMPARE(versions->stable, QByteArray(s));                                                 \
        QCOMPARE(versions->beta, QByteArray(b));                                                   \
        QCOMPARE(versions->alpha, QByteArray(a));                                                  \
    } while (false)

// Prints the server's log when the start fails, which is where a refused config is explained. It
// has to be a macro so that the failure ends the test itself.
#define START_SERVER(server, config)                                                               \
    QVERIFY2((server).start((config).path()), (server).log().constData())

// Each row pairs config text with the fields the client should report, kept as text so that a
// leading zero would show. The longest reply takes 10 + 10 + 9 digits and two commas, 31 bytes.
void TestUpdateServer::answersConfiguredVersions_data()
{
    QTest::addColumn<QByteArray>("versions");
    QTest::addColumn<QByteArray>("stable");
    QTest::addColumn<QByteArray>("beta");
    QTest::addColumn<QByteArray>("alpha");

    // clang-format off
    QTest::newRow("three channels") << standardVersions << QByteArray("12") << QByteArray("13") << QByteArray("1400");
    // Sent in their plain form, which also keeps them within the reply length.
    QTest::newRow("leading zeros dropped") << QByteArray("[versions]\nstable=000000000012\nbeta=0013\nalpha=000000001400\n") << QByteArray("12") << QByteArray("13") << QByteArray("1400");
    // clang-format on
    // 31 bytes, the most the updater reads: nothing may be cut.
    // clang-format off
    QTest::newRow("comments, blank lines and CRLF") << QByteArray("; the answers\r\n\r\n[versions]\r\n; stable first\r\nstable=12\r\nbeta = 13\r\nalpha=1400\r\n") << QByteArray("12") << QByteArray("13") << QByteArray("1400");
    // clang-format on
    // clang-format off
    QTest::newRow("longest reply") << QByteArray("[versions]\nstable=2147483647\nbeta=2147483647\nalpha=123456789\n") << QByteArray("2147483647") << QByteArray("2147483647") << QByteArray("123456789");
    // clang-format on
}

void TestUpdateServer::answersConfiguredVersions()
{
    QFETCH(QByteArray, versions);
    QFETCH(QByteArray, stable);
    QFETCH(QByteArray, beta);
    QFETCH(QByteArray, alpha);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(versions));
    ServerProcess server;
    START_SERVER(server, config);

    VERIFY_VERSIONS(server.versionPort, stable, beta, alpha);
    // Fails the test also when the server answered properly but then crashed or did not exit with
    // 0.
    QVERIFY(server.stop());
}

void TestUpdateServer::answersBanner_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("click");

    QTest::newRow("image and click") << standardImage << standardClick;
    // Together with the comma exactly the 1024 bytes the updater reads.
    const QByteArray image = "https://cdn.example.com/" + QByteArray(500, 'i');
    // The image has 24 + 500 = 524 bytes and the fixed start of this address 26, which leaves 1023
    // - 524 - 26 = 473 for the filler. The reply is then 524 + 1 + 499 = 1024 bytes.
    const QByteArray click =
        "http://www.example.com/?q=" + QByteArray(1023 - image.size() - 26, 'c');
    QTest::newRow("1024 bytes") << image << click;
}

void TestUpdateServer::answersBanner()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, click);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardVersions + bannerGroup(image, click)));
    ServerProcess server;
    START_SERVER(server, config);

    quint16 clientPort = 0;
    const std::optional<QNetworkDatagram> banner =
        ask(server.bannerPort, bannerRequest, answerWaitMs, &clientPort);
    QVERIFY2(banner, "no answer to the banner query");
    // An exact comparison, so a trailing NUL or line end in the reply fails too.
    QCOMPARE(banner->data(), image + ',' + click);
    QVERIFY(banner->data().size() <= 1024);
    // The updater takes banner replies only from the port it asked.
    QCOMPARE(banner->senderAddress(), loopback);
    // senderPort() returns an int, and QCOMPARE wants both sides of one type.
    QCOMPARE(banner->senderPort(), int(server.bannerPort));

    // The version reply carries no terminator either.
    const std::optional<QNetworkDatagram> versions = ask(server.versionPort, versionRequest);
    QVERIFY2(versions, "no answer to the version query");
    QCOMPARE(versions->data(), QByteArray("12,13,1400"));
    QCOMPARE(versions->senderPort(), int(server.versionPort));

    // The client's port ties the log line to this very request.
    QVERIFY(server.waitForLog(QByteArray("127.0.0.1:") + QByteArray::number(clientPort) +
                              " banner answered"));
    QVERIFY(server.stop());
}

void TestUpdateServer::withoutBannerOnlyVersionsAreAnswered()
{
    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardVersions));
    ServerProcess server;
    START_SERVER(server, config);

    QVERIFY(!askBanner(server.bannerPort, silenceWaitMs));
    VERIFY_VERSIONS(server.versionPort, "12", "13", "1400");
    // Shows that the request arrived and was turned down, which the silence alone would not tell
    // from a lost datagram.
    QVERIFY(server.waitForLog("banner not answered: no banner configured"));
    QVERIFY(server.stop());
}

void TestUpdateServer::sighupReloadsConfig()
{
    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    ServerProcess server;
    START_SERVER(server, config);
    VERIFY_VERSIONS(server.versionPort, "12", "13", "1400");
    QCOMPARE(askBanner(server.bannerPort).value_or("no answer"),
             standardImage + ',' + standardClick);

    const QByteArray newImage = "https://cdn.example.com/summer.png";
    const QByteArray newClick = "http://shop.example.com/summer";
    // The new text has to be complete before the signal, as the signal is what makes the server
    // read it.
    QVERIFY(config.write("[versions]\nstable=20\nbeta=21\nalpha=2200\n" +
                         bannerGroup(newImage, newClick)));
    QVERIFY(server.signal(SIGHUP));
    // The signal is handled at some later moment, so a query sent without this wait could still
    // get the old answers. The queries then go to the same ports, which therefore have to survive
    // a reload.
    QVERIFY2(server.waitForLog("config reloaded"), server.log().constData());
    VERIFY_VERSIONS(server.versionPort, "20", "21", "2200");
    QCOMPARE(askBanner(server.bannerPort).value_or("no answer"), newImage + ',' + newClick);

    // Taking the banner out of the file silences the banner port.
    QVERIFY(config.write(standardVersions));
    QVERIFY(server.signal(SIGHUP));
    // Waits for the second message; the first is still in the log and would satisfy a count of 1
    // immediately.
    QVERIFY2(server.waitForLog("config reloaded", 2), server.log().constData());
    QVERIFY(!askBanner(server.bannerPort, silenceWaitMs));
    VERIFY_VERSIONS(server.versionPort, "12", "13", "1400");
    QVERIFY(server.stop());
}

// Half the clients get stable 13 and the others 12, chosen by their address
// alone; beta is halted at 13. Grown to 100 % and resumed on SIGHUP, every
// client gets the newest versions.
void TestUpdateServer::stagedReleaseFollowsTheSourceAddress()
{
    const QByteArray versions = "[versions]\nstable=13\nbeta=14\nalpha=1400\n";
    ConfigFile config;
    QVERIFY(config.isValid() &&
            config.write(versions + "[rollout]\nstable.previous=12\n"
                                    "stable.share=50\nbeta.previous=13\nbeta.halt=true\n"));
    ServerProcess server;
    START_SERVER(server, config);
    for (const QByteArray& line :
         {QByteArray("rollout stable: 13 to 50 % of clients, 12 to the others"),
          QByteArray("rollout beta: halted, 13 to every client (14 held back)"),
          QByteArray("rollout alpha: 1400 to every client")})
        QVERIFY2(server.waitForLog(line), server.log().constData());

    const ChannelRollout stable(QStringLiteral("stable"), 13, 12, 5000, false);
    QSet<QByteArray> replies;
    for (quint32 host = 1; host <= 16; ++host) {
        // The whole of 127/8 is this machine's.
        const QHostAddress from(0x7f000200 + host);
        QUdpSocket first;
        QUdpSocket second;
        QVERIFY(first.bind(from, 0) && second.bind(from, 0));
        const QByteArray expected =
            QByteArray::number(stable.versionFor(from.toIPv4Address())) + ",13,1400";
        QCOMPARE(askRepeatedly(first, server.versionPort, versionRequest).value_or("no answer"),
                 expected);
        // Another port of the same client, and the same port again.
        QCOMPARE(askRepeatedly(second, server.versionPort, versionRequest).value_or("no answer"),
                 expected);
        QCOMPARE(askRepeatedly(first, server.versionPort, versionRequest).value_or("no answer"),
                 expected);
        replies.insert(expected);
    }
    // Both groups are among the clients, so the address did the choosing.
    QCOMPARE(replies.size(), 2);

    QVERIFY(config.write(versions + "[rollout]\nstable.previous=12\nstable.share=100\n"
                                    "beta.previous=13\nbeta.halt=false\n"));
    QVERIFY(server.signal(SIGHUP));
    QVERIFY2(server.waitForLog("rollout beta: 14 to 100 % of clients, 13 to the others"),
             server.log().constData());
    for (quint32 host = 1; host <= 16; ++host)
        QCOMPARE(askRepeatedly(server.versionPort, versionRequest, QHostAddress(0x7f000200 + host))
                     .value_or("no answer"),
                 QByteArray("13,14,1400"));
    QVERIFY(server.stop());
}

void TestUpdateServer::failedReloadKeepsAnswers_data()
{
    QTest::addColumn<QByteArray>("newConfig"); // null: the file is removed
    QTest::addColumn<QByteArray>("reason");

    // clang-format off
    QTest::newRow("non-numeric version") << QByteArray("[versions]\nstable=20\nbeta=twenty-one\nalpha=2200\n") << QByteArray("beta");
    QTest::newRow("ftp banner") << QByteArray(standardVersions + bannerGroup("ftp://example.com/b.png", standardClick)) << QByteArray("http or https");
    QTest::newRow("file removed") << QByteArray() << QByteArray("cannot read");
    QTest::newRow("previous above the version") << QByteArray(standardVersions + "[rollout]\nstable.previous=20\nstable.share=5\n") << QByteArray("must be below");
    // clang-format on
}

void TestUpdateServer::failedReloadKeepsAnswers()
{
    QFETCH(QByteArray, newConfig);
    QFETCH(QByteArray, reason);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    ServerProcess server;
    START_SERVER(server, config);

    QVERIFY(newConfig.isNull() ? config.remove() : config.write(newConfig));
    QVERIFY(server.signal(SIGHUP));
    // The old answers prove something only once the reload has been tried, so the log line comes
    // before the queries.
    QVERIFY2(server.waitForLog("config reload failed"), server.log().constData());
    QVERIFY2(server.log().contains(reason), server.log().constData());

    VERIFY_VERSIONS(server.versionPort, "12", "13", "1400");
    QCOMPARE(askBanner(server.bannerPort).value_or("no answer"),
             standardImage + ',' + standardClick);
    QVERIFY(server.stop());
}

void TestUpdateServer::garbageIsIgnored_data()
{
    QTest::addColumn<bool>("toBannerPort");
    QTest::addColumn<QByteArray>("payload");

    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(20240501);
    QByteArray noise(64, '\0');
    // fillRange() counts 32-bit words: 64 bytes are 16 of them. The size has to stay a multiple of
    // 4.
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);

    // clang-format off
    QTest::newRow("random bytes, version port") << false << noise;
    QTest::newRow("random bytes, banner port") << true << noise;
    QTest::newRow("\"2\" without NUL") << false << QByteArray("2");
    QTest::newRow("\"2\" NUL plus a byte") << false << (versionRequest + 'x');
    // Longer than what the server reads of a datagram, starting like a request.
    QTest::newRow("\"2\" NUL plus 100 bytes") << false << (versionRequest + QByteArray(100, '\0'));
    QTest::newRow("banner request plus a byte") << true << (bannerRequest + '\x01');
    QTest::newRow("one byte, banner port") << true << QByteArray("\x01");
    QTest::newRow("empty, version port") << false << QByteArray("");
    QTest::newRow("empty, banner port") << true << QByteArray("");
    // 2 + 59998 = 60000 bytes, which still fits into one UDP datagram over IPv4.
    QTest::newRow("60000 bytes, version port") << false << (versionRequest + QByteArray(59998, '2'));
    QTest::newRow("60000 bytes, banner port") << true << QByteArray(60000, '\x01');
    // A request is valid only on its own port; this row and the next send each one to the other
    // port.
    QTest::newRow("banner request on the version port") << false << bannerRequest;
    QTest::newRow("version request on the banner port") << true << versionRequest;
    // Unescaped, the newline would start a log line of the sender's making, and the escape
    // sequence would reach the terminal of whoever reads the log.
    QTest::newRow("forged log line") << false << QByteArray("\n1999 fake\r\x1b[2J\"");
    // clang-format on
}

void TestUpdateServer::garbageIsIgnored()
{
    QFETCH(bool, toBannerPort);
    QFETCH(QByteArray, payload);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    ServerProcess server;
    START_SERVER(server, config);

    const quint16 port = toBannerPort ? server.bannerPort : server.versionPort;
    // Garbage and real request leave from the same socket, so the first datagram that comes back
    // tells which of them was answered.
    QUdpSocket client;
    QVERIFY(client.bind(loopback, 0));
    QCOMPARE(client.writeDatagram(payload, loopback, port), qint64(payload.size()));
    // The server reads a port's datagrams in order: an answer to the garbage
    // would come before the answer to the real request sent after it.
    const QByteArray request = toBannerPort ? bannerRequest : versionRequest;
    QCOMPARE(client.writeDatagram(request, loopback, port), qint64(request.size()));
    QVERIFY2(client.waitForReadyRead(answerWaitMs), "the real request was not answered");
    QCOMPARE(client.receiveDatagram().data(),
             toBannerPort ? standardImage + ',' + standardClick : QByteArray("12,13,1400"));

    // Still serving, and the garbage got exactly one log line of its own.
    VERIFY_VERSIONS(server.versionPort, "12", "13", "1400");
    QCOMPARE(askBanner(server.bannerPort).value_or("no answer"),
             standardImage + ',' + standardClick);
    const QByteArray ignored =
        toBannerPort ? "ignored on the banner port: " : "ignored on the version port: ";
    // The line has to give the size as sent, for example 60000, even when the server reads only
    // the start of the datagram.
    QVERIFY2(server.waitForLog(ignored + QByteArray::number(payload.size()) + " bytes"),
             server.log().constData());
    QCOMPARE(server.log().count("ignored"), 1);
    // Stopping first means the log is complete and its last line is whole when the lines are
    // checked below.
    QVERIFY(server.stop());
    // Datagram bytes reach the log only escaped: every line is one of the
    // server's own, with its time stamp and nothing but printable ASCII.
    static const QRegularExpression ownLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[ -~]*$"));
    // Without chopping the final line end, split() would add an empty last line, which does not
    // match the pattern.
    const QByteArrayList lines = server.log().chopped(1).split('\n');
    // fromLatin1() turns each byte into one character, so no byte is lost before the match. The
    // failure message is percent-encoded to make control characters visible.
    for (const QByteArray& line : lines)
        QVERIFY2(ownLine.match(QString::fromLatin1(line)).hasMatch(),
                 line.toPercentEncoding(" \":.,/-").constData());
}

void TestUpdateServer::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestUpdateServer::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    ServerProcess server;
    START_SERVER(server, config);

    QVERIFY(server.signal(signalNumber));
    QVERIFY(server.waitForExit());
    // An unhandled signal would end the process as CrashExit, so NormalExit with 0 shows that the
    // server shut itself down.
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);
    QVERIFY2(server.log().contains("stopping on"), server.log().constData());
}

void TestUpdateServer::invalidConfigRefused_data()
{
    QTest::addColumn<QByteArray>("text"); // null: no file at all
    QTest::addColumn<QByteArray>("message");

    const auto versions = [](const QByteArray& stable, const QByteArray& beta,
                             const QByteArray& alpha) {
        return "[versions]\nstable=" + stable + "\nbeta=" + beta + "\nalpha=" + alpha + "\n";
    };

    // clang-format off
    QTest::newRow("no file") << QByteArray() << QByteArray("cannot read the config");
    QTest::newRow("no versions group") << bannerGroup(standardImage, standardClick) << QByteArray("server.ini: the [versions] group");
    QTest::newRow("unknown group") << (standardConfig + "[version]\nstable=12\n") << QByteArray("server.ini:8: unknown group [version] (known groups: [versions], [rollout], [banner])");
    QTest::newRow("empty unknown group") << (standardVersions + "[bogus]\n") << QByteArray("server.ini:5: unknown group [bogus]");
    // The INI reader's name for keys outside any group.
    QTest::newRow("[General] group") << ("[General]\n" + standardVersions) << QByteArray("server.ini:1: unknown group [General]");
    QTest::newRow("misspelt version key") << QByteArray("[versions]\nstabel=12\nbeta=13\nalpha=1400\n") << QByteArray("server.ini:2: unknown key \"stabel\" in [versions] (known keys: stable, beta, alpha)");
    QTest::newRow("key outside any group") << ("stray=1\n" + standardVersions) << QByteArray("server.ini:1: unknown key \"stray\" outside any group");
    // The INI reader ends a line at a lone CR too.
    QTest::newRow("key after a lone CR") << QByteArray("[versions]\nstable=12\rstabel=13\r\nbeta=13\nalpha=1400\n") << QByteArray("server.ini:3: unknown key \"stabel\"");
    QTest::newRow("percent-escaped key") << QByteArray("[versions]\nst%61ble=12\nbeta=13\nalpha=1400\n") << QByteArray("server.ini:2: unknown key \"st%61ble\"");
    QTest::newRow("non-numeric version") << versions("12", "thirteen", "1400") << QByteArray("server.ini:3: versions/beta = \"thirteen\"");
    QTest::newRow("signed version") << versions("+12", "13", "1400") << QByteArray("server.ini:2: versions/stable = \"+12\"");
    QTest::newRow("version 0") << versions("12", "13", "0") << QByteArray("server.ini:4: versions/alpha = \"0\"");
    QTest::newRow("version beyond int") << versions("2147483648", "13", "1400") << QByteArray("versions/stable = \"2147483648\"");
    // The updater skips empty fields: alpha would be taken for beta.
    QTest::newRow("empty beta") << versions("12", "", "1400") << QByteArray("server.ini:3: versions/beta is empty");
    QTest::newRow("missing alpha") << QByteArray("[versions]\nstable=12\nbeta=13\n") << QByteArray("server.ini:1: versions/alpha is missing");
    QTest::newRow("two versions in one field") << versions("12,13", "13", "1400") << QByteArray("server.ini:2: versions/stable holds a comma");
    QTest::newRow("version reply of 32 bytes") << versions("2147483647", "2147483647", "2147483647") << QByteArray("server.ini:1: the version reply \"2147483647,2147483647,2147483647\" is 32 bytes long; the updater reads only 31");
    QTest::newRow("ftp banner") << (standardVersions + bannerGroup("ftp://example.com/b.png", standardClick)) << QByteArray("server.ini:6: banner/image = \"ftp://example.com/b.png\" must use " "the http or https scheme");
    QTest::newRow("comma in banner address") << (standardVersions + bannerGroup(standardImage, "https://www.example.com/a,b")) << QByteArray("server.ini:7: banner/click holds a comma");
    QTest::newRow("quoted comma in banner address") << (standardVersions + bannerGroup(standardImage, "\"https://www.example.com/a,b\"")) << QByteArray("banner/click = \"https://www.example.com/a,b\" holds a comma");
    QTest::newRow("space in banner address") << (standardVersions + bannerGroup("\"http://example.com/a b.png\"", standardClick)) << QByteArray("banner/image = \"http://example.com/a b.png\" holds a space");
    QTest::newRow("banner address without host") << (standardVersions + bannerGroup("http:banner.png", standardClick)) << QByteArray("names no host");
    QTest::newRow("banner without click") << (standardVersions + "[banner]\nimage=" + standardImage + "\n") << QByteArray("server.ini:5: banner/click is missing");
    QTest::newRow("misspelt banner key") << (standardConfig + "clik=https://www.example.com/\n") << QByteArray("server.ini:8: unknown key \"clik\" in [banner] (known keys: image, click)");
    // clang-format on
    // Lines the INI reader would take silently, or take apart.
    // clang-format off
    QTest::newRow("key given twice") << QByteArray("[versions]\nstable=12\nbeta=13\nalpha=1400\nbeta=14\n") << QByteArray("server.ini:5: key \"beta\" is given twice in [versions] (first on line 3)");
    QTest::newRow("group given twice") << QByteArray("[versions]\nstable=12\nbeta=13\n[banner]\nimage=" + standardImage + "\nclick=" + standardClick + "\n[versions]\nalpha=1400\n") << QByteArray("server.ini:7: group [versions] appears again (first on line 1)");
    QTest::newRow("line without =") << QByteArray("[versions]\nstable=12\nbeta 13\nalpha=1400\n") << QByteArray("server.ini:3: no \"=\" in \"beta 13\"");
    QTest::newRow("comment with #") << ("# the answers\n" + standardVersions) << QByteArray("server.ini:1: no \"=\" in \"# the answers\" (comments start with \";\")");
    QTest::newRow("nested key") << (standardVersions + "stable/next=13\n") << QByteArray("server.ini:5: nested key \"stable/next\"");
    QTest::newRow("line joined to the next") << QByteArray("[versions]\nstable=12\\\nbeta=13\nalpha=1400\n") << QByteArray("server.ini:2: the line ends with a backslash");
    QTest::newRow("group without ]") << QByteArray("[versions\nstable=12\nbeta=13\nalpha=1400\n") << QByteArray("server.ini:1: \"[versions\" lacks the closing");
    QTest::newRow("stored object") << QByteArray("[versions]\nstable=12\nbeta=13\nalpha=@Variant(\\0\\0\\0\\v2\\0\\0\\x5x)\n") << QByteArray("server.ini:4: the value of \"alpha\" starts with \"@\"");
    QTest::newRow("stored object in a list") << QByteArray("[versions]\nstable=12\nbeta=13, \"@ByteArray(x)\"\nalpha=1400\n") << QByteArray("server.ini:3: the value of \"beta\" starts with \"@\"");
    // clang-format on
    // A staged release: [rollout] is on line 5, its first entry on line 6.
    const auto rollout = [](const QByteArray& entries) {
        return standardVersions + "[rollout]\n" + entries;
    };
    // clang-format off
    QTest::newRow("share without previous") << rollout("stable.share=5\n") << QByteArray("server.ini:6: stable.share needs rollout/stable.previous, the version the other clients get");
    QTest::newRow("halt without previous") << rollout("beta.halt=true\n") << QByteArray("server.ini:6: beta.halt needs rollout/beta.previous");
    QTest::newRow("previous alone") << rollout("stable.previous=11\n") << QByteArray("server.ini:6: rollout/stable.previous does nothing without stable.share or stable.halt");
    QTest::newRow("previous equal to the version") << rollout("stable.share=5\nstable.previous=12\n") << QByteArray("server.ini:7: rollout/stable.previous = 12 must be below versions/stable = 12");
    QTest::newRow("previous 0") << rollout("stable.previous=0\nstable.halt=true\n") << QByteArray("server.ini:6: rollout/stable.previous = \"0\" is not a version number");
    QTest::newRow("previous empty") << rollout("alpha.previous=\nalpha.halt=true\n") << QByteArray("server.ini:6: rollout/alpha.previous is empty");
    QTest::newRow("share above 100") << rollout("stable.previous=11\nstable.share=100.5\n") << QByteArray("server.ini:7: rollout/stable.share = \"100.5\" is not a share of the clients");
    QTest::newRow("share with a percent sign") << rollout("stable.previous=11\nstable.share=5%\n") << QByteArray("server.ini:7: rollout/stable.share = \"5%\" is not a share");
    QTest::newRow("share of a list") << rollout("stable.previous=11\nstable.share=5,6\n") << QByteArray("server.ini:7: rollout/stable.share holds a comma");
    QTest::newRow("halt neither true nor false") << rollout("beta.previous=12\nbeta.halt=yes\n") << QByteArray("server.ini:7: rollout/beta.halt = \"yes\" must be true or false");
    // A quoted value spans lines; the message stays on one.
    QTest::newRow("halt spanning lines") << rollout("beta.previous=12\nbeta.halt=tr\"e\nalpha.previous=1399\"\n") << QByteArray("server.ini:7: rollout/beta.halt = \"tre\\x0aalpha.previous=1399\" must be true or false\n");
    QTest::newRow("misspelt rollout key") << rollout("stable.previous=11\nstable.shares=5\n") << QByteArray("server.ini:7: unknown key \"stable.shares\" in [rollout] (known keys: stable.previous, stable.share, stable.halt, beta.previous");
    QTest::newRow("rollout of an unknown channel") << rollout("gamma.share=5\n") << QByteArray("server.ini:6: unknown key \"gamma.share\" in [rollout]");
    QTest::newRow("rollout key without a channel") << rollout("share=5\n") << QByteArray("server.ini:6: unknown key \"share\" in [rollout]");
    QTest::newRow("share given twice") << rollout("stable.previous=11\nstable.share=5\nstable.share=25\n") << QByteArray("server.ini:8: key \"stable.share\" is given twice in [rollout] (first on line 7)");
    // clang-format on
    const QByteArray image = "https://cdn.example.com/" + QByteArray(500, 'i');
    // clang-format off
    QTest::newRow("banner reply of 1025 bytes") << (standardVersions + bannerGroup(image, "http://www.example.com/?q=" + QByteArray(1024 - image.size() - 26, 'c'))) << QByteArray("server.ini:5: the banner reply is 1025 bytes long");
    // clang-format on
}

void TestUpdateServer::invalidConfigRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, message);

    ConfigFile config;
    QVERIFY(config.isValid());
    // A null text leaves the directory empty, which is the "no file" row.
    if (!text.isNull())
        QVERIFY(config.write(text));

    ServerProcess server;
    QVERIFY(!server.start(config.path()));
    // start() also returns false when the wait for the line runs out, so the exit is checked on
    // its own before the status is read.
    QVERIFY(server.waitForExit());
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    // A refused config gives 1; commandLine() expects 2 for mistakes in the arguments.
    QCOMPARE(server.process.exitCode(), 1);
    QVERIFY2(server.log().contains(message), server.log().constData());
    // Looks at what start() left unread, so an announcement that came without its line end is
    // noticed too.
    QVERIFY(!server.process.readAllStandardOutput().contains("listening"));
}

void TestUpdateServer::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments"); // CONFIG and BUSY are filled in
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output"); // on stdout for status 0, else on stderr

    const QString config = QStringLiteral("--config=CONFIG");
    // clang-format off
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--config <FILE>");
    QTest::newRow("no config") << QStringList{} << 2 << QByteArray("--config FILE is required");
    QTest::newRow("unknown option") << QStringList{config, QStringLiteral("--frobnicate")} << 2 << QByteArray("frobnicate");
    QTest::newRow("IPv6 bind address") << QStringList{config, QStringLiteral("--bind"), QStringLiteral("::1")} << 2 << QByteArray("IPv4");
    QTest::newRow("port out of range") << QStringList{config, QStringLiteral("--version-port"), QStringLiteral("65536")} << 2 << QByteArray("--version-port needs a port");
    QTest::newRow("version port taken") << QStringList{config, QStringLiteral("--version-port=BUSY"), QStringLiteral("--banner-port=0")} << 1 << QByteArray("cannot bind the version port 127.0.0.1:");
    QTest::newRow("banner port taken") << QStringList{config, QStringLiteral("--version-port=0"), QStringLiteral("--banner-port=BUSY")} << 1 << QByteArray("cannot bind the banner port 127.0.0.1:");
    // clang-format on
    // clang-format off
    QTest::newRow("reply rate 0") << QStringList{config, QStringLiteral("--reply-rate=0")} << 2 << QByteArray("--reply-rate needs a whole number");
    QTest::newRow("burst not a number") << QStringList{config, QStringLiteral("--reply-burst=many")} << 2 << QByteArray("--reply-burst needs a whole number");
    QTest::newRow("rates in the help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--total-reply-rate <N>");
    QTest::newRow("byte rates in the help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--total-reply-bytes-rate <N>");
    // A bucket smaller than the longest banner reply would never let it go.
    QTest::newRow("byte burst below a banner") << QStringList{config, QStringLiteral("--reply-bytes-burst=1023")} << 2 << QByteArray("--reply-bytes-burst needs a whole number from 1024 to 1000000000, not \"1023\"");
    QTest::newRow("total byte rate below a banner") << QStringList{config, QStringLiteral("--total-reply-bytes-rate=100")} << 2 << QByteArray("--total-reply-bytes-rate needs a whole number from 1024");
    QTest::newRow("byte rate 0") << QStringList{config, QStringLiteral("--reply-bytes-rate=0")} << 2 << QByteArray("--reply-bytes-rate needs a whole number from 1 to");
    // clang-format on
}

void TestUpdateServer::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    // The occupant allows address reuse, as a second server that asked for it
    // too could then share its port unnoticed.
    QUdpSocket occupant;
    QVERIFY(occupant.bind(loopback, 0, QAbstractSocket::ReuseAddressHint));
    const QString busy = QString::number(occupant.localPort());
    // QFETCH gave the test its own copy of the list, so the placeholders can be replaced in place.
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("CONFIG"), config.path())
            .replace(QStringLiteral("BUSY"), busy);

    // A plain QProcess, since ServerProcess adds its own options and waits for a listening line. A
    // server that keeps running instead of refusing fails at waitForFinished().
    QProcess process;
    process.start(QStringLiteral(UPDATE_SERVER), arguments);
    QVERIFY(process.waitForFinished(processWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray text =
        exitCode == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    QVERIFY2(text.contains(output), text.constData());
}

// A full pipe makes a blocking write wait, and a pipe without a reader makes it fail with EPIPE
// and raises SIGPIPE, which by default ends the process. The rows cover one case each.
void TestUpdateServer::logReaderThatStallsOrLeavesCostsNoReplies_data()
{
    QTest::addColumn<bool>("closed");

    QTest::newRow("stderr never read") << false;
    QTest::newRow("stderr closed") << true;
}

// The log goes to a pipe of one page that nobody reads, or that nobody holds
// open any more: the replies go on all the same.
void TestUpdateServer::logReaderThatStallsOrLeavesCostsNoReplies()
{
    QFETCH(bool, closed);

    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    int log[2];
    // log[0] is the read end and log[1] the write end. O_CLOEXEC keeps the server from inheriting
    // the read end, or it would count as a reader itself and the pipe would never be closed on
    // that side. The copy dup2() makes on stderr does not carry the flag.
    QCOMPARE(::pipe2(log, O_CLOEXEC), 0);
    // Returns the capacity actually set, which may be rounded up from the size asked for.
    QVERIFY(::fcntl(log[1], F_SETPIPE_SZ, 4096) >= 4096);
    ServerProcess server;
    server.setStandardError(log[1]);
    START_SERVER(server, config);
    ::close(log[1]);
    if (closed)
        ::close(log[0]);

    // Far more log lines than the pipe holds.
    QUdpSocket noise;
    QVERIFY(noise.bind(loopback, 0));
    // The results are not checked: only the amount matters here, and single datagrams may be
    // dropped.
    for (int i = 0; i < 300; ++i)
        noise.writeDatagram("not a request", loopback, server.versionPort);
    // Asked repeatedly because the datagrams above may have filled the port's queue. The banner
    // port is asked as well, as a server stuck on writing its log would answer on neither.
    QCOMPARE(askRepeatedly(server.versionPort, versionRequest).value_or("no answer"),
             QByteArray("12,13,1400"));
    QCOMPARE(askRepeatedly(server.bannerPort, bannerRequest).value_or("no answer"),
             standardImage + ',' + standardClick);
    QCOMPARE(server.process.state(), QProcess::Running);
    QVERIFY(server.stop());
    // Kept open until the server has stopped. Closed earlier, this case would turn into the other
    // one.
    if (!closed)
        ::close(log[0]);
}

// 100000 version requests from one address get the burst and the rate of
// one address, and a second address is answered meanwhile; the log keeps to
// its own rate and says how much it left out.
void TestUpdateServer::floodFromOneAddressGetsBoundedReplies()
{
    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    ServerProcess server;
    START_SERVER(server, config);

    // A plain socket, so that the test can size the receive buffer and leave the replies in it
    // until it counts them with recv().
    const int flood = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(flood >= 0);
    // Room for every reply the flood could get, so that none is lost here.
    const int room = 16 << 20;
    // SO_RCVBUFFORCE may exceed the system's limit but needs a privilege. Without it the second
    // call asks for the same 16 MiB and gets at most what the limit allows.
    if (::setsockopt(flood, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(flood, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // Zeroed, so the port is 0 and bind() below lets the system choose one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(flood, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here on the same structure is the destination of the flood. Set before bind(), this
    // would claim the server's own port.
    address.sin_port = htons(server.versionPort);

    // Started before the first datagram, so the time measured is not shorter than the time in
    // which the server could grant replies.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100000; ++i)
        ::sendto(flood, versionRequest.constData(), size_t(versionRequest.size()), 0,
                 reinterpret_cast<sockaddr*>(&address), sizeof address);
    QCOMPARE(
        askRepeatedly(server.versionPort, versionRequest, QHostAddress(QStringLiteral("127.0.0.2")))
            .value_or("no answer"),
        QByteArray("12,13,1400"));
    const double seconds = double(clock.elapsed()) / 1000.0;

    // Every reply to the flood was sent before the one to the second address.
    int replies = 0;
    char reply[64];
    // MSG_DONTWAIT makes recv() fail once the buffer is empty, which ends the count. A reply has
    // at least a few bytes, so 0 is not a case to expect.
    while (::recv(flood, reply, sizeof reply, MSG_DONTWAIT) > 0)
        ++replies;
    ::close(flood);
    // The defaults: 20 at once, then 5 a second.
    const int most = 20 + int(5 * seconds) + 1;
    // After 0.5 s the upper bound is 20 + 2 + 1 = 23, where the 1 covers the fraction cut off by
    // int(). The lower bound checks that the burst is granted in full.
    QVERIFY2(replies >= 20 && replies <= most,
             qPrintable(QString("%1 replies in %2 s").arg(replies).arg(seconds)));

    // The failure message shows only the last 2000 bytes of the log.
    QVERIFY2(server.waitForLog("log lines suppressed"), server.log().right(2000).constData());
    // Measured again because the log goes on growing during the wait above, so the earlier time
    // would set the bound too low.
    const double logSeconds = double(clock.elapsed()) / 1000.0;
    // At most 100 at once and 20 a second, besides the server's own lines.
    const qsizetype lines = server.log().count('\n');
    // After one second at most 100 + 20 + 10 = 130 lines pass, the last 10 being the allowance for
    // the server's own lines.
    QVERIFY2(lines <= 100 + qsizetype(20 * logSeconds) + 10,
             qPrintable(QString("%1 log lines in %2 s").arg(lines).arg(logSeconds)));
    QVERIFY(server.stop());
}

// With 1024 reply bytes for one address and one more byte a second, 40
// banner queries of 57-byte replies get 17 answers; the count limit (20 at
// once) is not what holds them back.
void TestUpdateServer::bannerRepliesBoundedInBytes()
{
    ConfigFile config;
    QVERIFY(config.isValid() && config.write(standardConfig));
    ServerProcess server;
    QVERIFY2(server.start(config.path(), {QStringLiteral("--reply-bytes-burst=1024"),
                                          QStringLiteral("--reply-bytes-rate=1")}),
             server.log().constData());
    const QByteArray banner = standardImage + ',' + standardClick;
    QCOMPARE(banner.size(), 57);

    QUdpSocket client;
    QVERIFY(client.bind(loopback, 0));
    for (int i = 0; i < 40; ++i)
        QCOMPARE(client.writeDatagram(bannerRequest, loopback, server.bannerPort), qint64(2));
    // Each reply is sent before the query after it is read, so once the last
    // refusal is logged every reply is in the client's queue.
    const QByteArray refused = "banner not answered: over the reply rate limit";
    QVERIFY2(server.waitForLog(refused, 40 - 17), server.log().constData());
    int replies = 0;
    while (client.hasPendingDatagrams()) {
        QCOMPARE(client.receiveDatagram().data(), banner);
        ++replies;
    }
    QCOMPARE(replies, 17);
    QCOMPARE(server.log().count(refused), 40 - 17);
    // The 35 bytes left still hold a version reply.
    QCOMPARE(askRepeatedly(client, server.versionPort, versionRequest).value_or("no answer"),
             QByteArray("12,13,1400"));
    QVERIFY(server.stop());
}
