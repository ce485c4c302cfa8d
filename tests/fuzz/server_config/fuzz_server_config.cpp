// update-server's config file. What the server accepts it sends to every
// updater, so an accepted file must give replies that the updater's own
// parsers read back as exactly the entries of the file.

#include "FuzzSupport.h"

#include "ServerConfig.h"
#include "app/DecimalNumber.h"
#include "app/UpdateChecker.h"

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
        FUZZ_REQUIRE(error.startsWith(path + QStringLiteral(": ")) &&
                         error.size() > path.size() + 2,
                     "refused without saying why: %s", qPrintable(error));
        return 0;
    }
    checkVersionReply(config->getVersionReply());
    if (config->hasBanner())
        checkBannerReply(config->getBannerReply());
    FUZZ_REQUIRE(!config->describe().isEmpty(), "no description");
    return 0;
}
