// update-server's config file. What the server accepts it sends to every
// updater, so an accepted file must give replies that the updater's own
// parsers read back as exactly the entries of the file.

#include "FuzzSupport.h"

#include "ServerConfig.h"
#include "app/DecimalNumber.h"
#include "app/UpdateChecker.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

void checkVersionReply(const QByteArray& reply)
{
    FUZZ_REQUIRE(reply.size() <= UpdateChecker::MaxReplyLength, "a reply of %lld bytes",
                 static_cast<long long>(reply.size()));
    UpdateChecker checker(QString(), 0, 0);
    checker.parseReply(reply);
    const QByteArray fields[] = {checker.getClientStableVersion(), checker.getClientBetaVersion(),
                                 checker.getClientAlphaVersion()};
    QByteArrayList again;
    for (const QByteArray& field : fields) {
        const std::optional<int> version = DecimalNumber::toInt(QString::fromLocal8Bit(field));
        FUZZ_REQUIRE(version && *version >= 1, "the updater reads no version from \"%s\" of %s",
                     field.constData(), reply.constData());
        again.append(QByteArray::number(*version));
    }
    FUZZ_REQUIRE(again.join(',') == reply, "%s reads back differently", reply.constData());
}

// As the updater takes a banner reply: Latin-1, split at every comma, two
// fields, and then only web addresses with a host are used.
void checkBannerReply(const QByteArray& reply)
{
    FUZZ_REQUIRE(reply.size() <= 1024, "a banner reply of %lld bytes",
                 static_cast<long long>(reply.size()));
    const QStringList fields = QString::fromLatin1(reply).split(QLatin1Char(','));
    FUZZ_REQUIRE(fields.size() == 2, "the banner reply %s has %lld fields", reply.constData(),
                 static_cast<long long>(fields.size()));
    for (const QString& field : fields) {
        const QUrl url(field);
        FUZZ_REQUIRE(
            url.isValid() && !url.host().isEmpty() &&
                (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")),
            "the updater would not use %s", qPrintable(field));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::privatePath(QStringLiteral("server.ini"));
    fuzzsupport::writeIniFile(path, fuzzsupport::bytesOf(data, size));
    QString error;
    const std::optional<ServerConfig> config = ServerConfig::load(path, &error);

    if (!config) {
        // "FILE: why" or "FILE:LINE: why".
        const QRegularExpression form(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(path) + QStringLiteral("(:[1-9][0-9]*)?: \\S.*")));
        FUZZ_REQUIRE(form.match(error).hasMatch(), "refused without saying why: %s",
                     qPrintable(error));
        return 0;
    }
    // Every reply a client may get of a staged release, each channel at its
    // version or its previous one, and the reply of a few clients among them.
    const QByteArrayList replies = config->possibleVersionReplies();
    const QList<ChannelRollout> channels = config->getChannels();
    FUZZ_REQUIRE(channels.size() == 3 && !replies.isEmpty(), "%lld channels, %lld replies",
                 static_cast<long long>(channels.size()), static_cast<long long>(replies.size()));
    for (const QByteArray& reply : replies) {
        checkVersionReply(reply);
        const QByteArrayList fields = reply.split(',');
        for (int i = 0; i < 3; ++i) {
            const ChannelRollout& channel = channels[i];
            FUZZ_REQUIRE(channel.getPrevious() >= 1 &&
                             channel.getPrevious() <= channel.getVersion(),
                         "previous %d for version %d", channel.getPrevious(), channel.getVersion());
            FUZZ_REQUIRE(fields[i] == QByteArray::number(channel.getVersion()) ||
                             fields[i] == QByteArray::number(channel.getPrevious()),
                         "%s is no version of channel %d", reply.constData(), i);
        }
    }
    for (const quint32 address : {0x7f000001u, 0x0a000001u, 0xc0a80164u, 0xffffffffu})
        FUZZ_REQUIRE(replies.contains(config->versionReplyFor(address)),
                     "the reply to %08x is not among the possible ones", address);
    if (config->hasBanner())
        checkBannerReply(config->getBannerReply());
    FUZZ_REQUIRE(!config->describe().isEmpty(), "no description");
    return 0;
}
