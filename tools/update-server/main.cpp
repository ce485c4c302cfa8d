// update-server: answers the updater's version and banner queries over UDP.

#include "ReplyRateLimiter.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ToolCommandLine.h"
#include "VersionBannerServer.h"
#include "app/SignalWatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ExitFailure = 1;

const char* const description =
    "Answers the updater's UDP queries: the latest version of every channel\n"
    "(request \"2\" NUL, reply \"stable,beta,alpha\") and the banner (request\n"
    "0x01 0x01, reply \"imageUrl,clickUrl\"). The answers come from an INI file:\n"
    "\n"
    "  [versions]\n"
    "  stable=12\n"
    "  beta=13\n"
    "  alpha=1400\n"
    "  [banner]\n"
    "  image=http://downloads.example.com/banner.png\n"
    "  click=https://www.example.com/\n"
    "\n"
    "All three versions are required, whole numbers from 1 to 2147483647, and\n"
    "together at most 31 bytes long as \"stable,beta,alpha\". The [banner] group\n"
    "is optional (without it banner queries get no answer); both addresses use\n"
    "http or https, printable ASCII without commas, at most 1024 bytes together.\n"
    "\n"
    "A [rollout] group stages a release per channel: CHANNEL.previous=N (what\n"
    "the clients outside the share get, below the channel's version),\n"
    "CHANNEL.share=P (percent of the clients, by their address, that get the\n"
    "channel's version; 0 to 100, at most two decimals) and CHANNEL.halt=true\n"
    "(every client gets the previous version).\n"
    "\n"
    "Every line is \"key=value\", \"[group]\", empty, or a comment starting with\n"
    "\";\"; unknown keys and groups, a key or group given twice, a line without\n"
    "\"=\" and keys with \"/\" are refused, naming the line (\"server.ini:7: ...\").\n"
    "\n"
    "Replies are rate-limited per source address (--reply-rate a second after a\n"
    "burst of --reply-burst) and in total (--total-reply-rate a second), and so\n"
    "are their bytes (--reply-bytes-rate after --reply-bytes-burst, and\n"
    "--total-reply-bytes-rate), so that the server cannot be used to flood\n"
    "others with replies.\n"
    "\n"
    "SIGHUP re-reads the file (a file that fails its checks keeps the previous\n"
    "answers); SIGTERM and SIGINT stop the server. Once both ports are bound,\n"
    "one line \"listening version ADDRESS:PORT banner ADDRESS:PORT\" goes to\n"
    "stdout. Every query is logged on stderr, at most 100 lines at once and 20\n"
    "a second after that (the rest is counted); a stderr that is not read, or\n"
    "closed, never stops the replies.\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT, 1 for an invalid config or a port\n"
    "that cannot be bound, 2 for wrong arguments.";

// Writes to stderr directly, since main() returns right after it without a ServerLog::flush().
int failure(const QString& problem)
{
    std::fprintf(stderr, "update-server: %s\n", problem.toLocal8Bit().constData());
    return ExitFailure;
}

// Accepts 0, which lets the system pick the port. toUInt() refuses empty text, a minus sign and
// trailing letters; 65536 parses but fails the range check, where the cast would have turned it
// into 0. *port is set only on success.
bool parsePort(const QString& text, quint16* port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535)
        return false;
    *port = static_cast<quint16>(value);
    return true;
}

// A whole number from `least` to `most`.
bool parseRate(const QString& text, uint least, uint most, double* rate)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value < least || value > most)
        return false;
    *rate = value;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-server"));

    ToolCommandLine commandLine(QStringLiteral("update-server"), QString::fromLatin1(description));
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The INI file with the answers."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption bindOption(
        QStringLiteral("bind"),
        QStringLiteral("The IPv4 address to listen on (0.0.0.0: every "
                       "address; replies then leave from the "
                       "address the routing picks)."),
        QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption versionPortOption(
        QStringLiteral("version-port"),
        QStringLiteral("The UDP port of the version query (0: chosen by the system)."),
        QStringLiteral("N"), QStringLiteral("17384"));
    const QCommandLineOption bannerPortOption(
        QStringLiteral("banner-port"),
        QStringLiteral("The UDP port of the banner query (0: chosen by the system)."),
        QStringLiteral("N"), QStringLiteral("2009"));
    const ReplyRateLimiter::Limits defaults;
    const QCommandLineOption replyRateOption(
        QStringLiteral("reply-rate"),
        QStringLiteral("Replies a second to one address, after its burst (default %1).")
            .arg(defaults.perAddressRate),
        QStringLiteral("N"), QString::number(defaults.perAddressRate));
    const QCommandLineOption replyBurstOption(
        QStringLiteral("reply-burst"),
        QStringLiteral("Replies to one address at once (default %1).")
            .arg(defaults.perAddressBurst),
        QStringLiteral("N"), QString::number(defaults.perAddressBurst));
    const QCommandLineOption totalRateOption(
        QStringLiteral("total-reply-rate"),
        QStringLiteral("Replies a second to all addresses together (default %1).")
            .arg(defaults.totalRate),
        QStringLiteral("N"), QString::number(defaults.totalRate));
    const QCommandLineOption bytesRateOption(
        QStringLiteral("reply-bytes-rate"),
        QStringLiteral("Reply bytes a second to one address, after its burst (default %1).")
            .arg(defaults.perAddressBytesRate),
        QStringLiteral("N"), QString::number(defaults.perAddressBytesRate));
    const QCommandLineOption bytesBurstOption(
        QStringLiteral("reply-bytes-burst"),
        QStringLiteral("Reply bytes to one address at once, at least %1 (default %2).")
            .arg(ServerConfig::MaxBannerReplyLength)
            .arg(defaults.perAddressBytesBurst),
        QStringLiteral("N"), QString::number(defaults.perAddressBytesBurst));
    const QCommandLineOption totalBytesRateOption(
        QStringLiteral("total-reply-bytes-rate"),
        QStringLiteral("Reply bytes a second to all addresses together, at least %1 (default %2).")
            .arg(ServerConfig::MaxBannerReplyLength)
            .arg(defaults.totalBytesRate),
        QStringLiteral("N"), QString::number(defaults.totalBytesRate));
    parser.addOptions({configOption, bindOption, versionPortOption, bannerPortOption,
                       replyRateOption, replyBurstOption, totalRateOption, bytesRateOption,
                       bytesBurstOption, totalBytesRateOption});
    if (const int status = commandLine.parse(QCoreApplication::arguments()); status >= 0)
        return status;
    if (!parser.positionalArguments().isEmpty())
        return commandLine.usageError(QStringLiteral("unexpected argument \"%1\"")
                                          .arg(parser.positionalArguments().constFirst()));
    if (!parser.isSet(configOption))
        return commandLine.usageError(QStringLiteral("--config FILE is required"));

    QHostAddress address;
    if (!address.setAddress(parser.value(bindOption)) ||
        address.protocol() != QAbstractSocket::IPv4Protocol)
        return commandLine.usageError(QStringLiteral("--bind needs an IPv4 address, not \"%1\"")
                                          .arg(parser.value(bindOption)));
    quint16 versionPort = 0;
    quint16 bannerPort = 0;
    if (!parsePort(parser.value(versionPortOption), &versionPort))
        return commandLine.usageError(
            QStringLiteral("--version-port needs a port from 0 to 65535, not \"%1\"")
                .arg(parser.value(versionPortOption)));
    if (!parsePort(parser.value(bannerPortOption), &bannerPort))
        return commandLine.usageError(
            QStringLiteral("--banner-port needs a port from 0 to 65535, not \"%1\"")
                .arg(parser.value(bannerPortOption)));

    ReplyRateLimiter::Limits limits;
    // A bucket of bytes smaller than the longest reply would never let it go.
    constexpr uint longest = ServerConfig::MaxBannerReplyLength;
    const struct
    {
        const QCommandLineOption& option;
        double* value;
        uint least;
        uint most;
    } rates[] = {{replyRateOption, &limits.perAddressRate, 1, 1000000},
                 {replyBurstOption, &limits.perAddressBurst, 1, 1000000},
                 {totalRateOption, &limits.totalRate, 1, 1000000},
                 {bytesRateOption, &limits.perAddressBytesRate, 1, 1000000000},
                 {bytesBurstOption, &limits.perAddressBytesBurst, longest, 1000000000},
                 {totalBytesRateOption, &limits.totalBytesRate, longest, 1000000000}};
    for (const auto& rate : rates)
        if (!parseRate(parser.value(rate.option), rate.least, rate.most, rate.value))
            return commandLine.usageError(
                QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"")
                    .arg(rate.option.names().constFirst())
                    .arg(rate.least)
                    .arg(rate.most)
                    .arg(parser.value(rate.option)));

    const QString configPath = parser.value(configOption);
    QString error;
    const std::optional<ServerConfig> config = ServerConfig::load(configPath, &error);
    if (!config)
        return failure(error);

    // Before the ports are announced, so that a signal sent as soon as the
    // listening line is seen never meets the default action.
    SignalWatcher watcher({SIGHUP, SIGTERM, SIGINT});
    if (!watcher.isWatching())
        return failure(watcher.errorString());
    // A log reader that has gone away must not end the server: writes to a
    // closed stderr fail instead.
    std::signal(SIGPIPE, SIG_IGN);

    VersionBannerServer server(configPath, *config, limits);
    if (!server.listen(address, versionPort, bannerPort, &error))
        return failure(error);

    QObject::connect(&watcher, &SignalWatcher::received, &server, [&server](int signalNumber) {
        if (signalNumber == SIGHUP) {
            ServerLog::notice(QStringLiteral("SIGHUP: re-reading the config"));
            server.reloadConfig();
            return;
        }
        ServerLog::notice(QStringLiteral("stopping on %1")
                              .arg(signalNumber == SIGTERM ? QStringLiteral("SIGTERM")
                                                           : QStringLiteral("SIGINT")));
        QCoreApplication::quit();
    });

    std::printf("listening version %s banner %s\n",
                server.versionEndpoint().toLocal8Bit().constData(),
                server.bannerEndpoint().toLocal8Bit().constData());
    std::fflush(stdout);
    ServerLog::notice(QStringLiteral("serving %1 from %2, replies per address: %3 at once, then %4 "
                                     "a second; %5 a second in all; reply bytes per address: %6 "
                                     "at once, then %7 a second; %8 a second in all")
                          .arg(config->describe(), configPath)
                          .arg(limits.perAddressBurst)
                          .arg(limits.perAddressRate)
                          .arg(limits.totalRate)
                          .arg(limits.perAddressBytesBurst)
                          .arg(limits.perAddressBytesRate)
                          .arg(limits.totalBytesRate));
    server.logRollout();

    const int status = app.exec();
    // The last lines, if stderr takes them; a stalled reader costs a second.
    ServerLog::flush(1000);
    return status;
}
