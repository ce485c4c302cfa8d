#include "ServerConfig.h"

#include "ConfigLineScan.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <limits>

namespace {

const QString versionsGroup = QStringLiteral("versions");
const QString bannerGroup = QStringLiteral("banner");
const QStringList channelKeys = {QStringLiteral("stable"), QStringLiteral("beta"),
                                 QStringLiteral("alpha")};
const QStringList bannerKeys = {QStringLiteral("image"), QStringLiteral("click")};
const QString rolloutGroup = QStringLiteral("rollout");
// "stable.previous", ...: per channel, its previous version, the share of
// the clients that get its version, and whether the release is halted.
const QString previousField = QStringLiteral("previous");
const QString shareField = QStringLiteral("share");
const QString haltField = QStringLiteral("halt");

QString rolloutKey(const QString& channel, const QString& field)
{
    return channel + QLatin1Char('.') + field;
}

QStringList rolloutKeys()
{
    QStringList keys;
    for (const QString& channel : channelKeys)
        for (const QString& field : {previousField, shareField, haltField})
            keys.append(rolloutKey(channel, field));
    return keys;
}

using Problem = ConfigLineScan::Problem;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A message as one line of printable text: a quoted value may span lines
// and hold control characters, which must not reach the log as they are.
QString oneLine(const QString& text)
{
    QString line;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// The text of one entry. INI values with unquoted commas come back as lists
// and "@Type(...)" values as other types; neither is a plain text here.
std::optional<QString> readText(const QSettings& settings, const ConfigLineScan& lines,
                                const QString& group, const QString& key, Problem* problem)
{
    const QString name = group + QLatin1Char('/') + key;
    if (!settings.contains(name)) {
        *problem = {lines.groupLine(group), QStringLiteral("%1 is missing").arg(name)};
        return std::nullopt;
    }
    const int line = lines.keyLine(group, key);
    const QVariant value = settings.value(name);
    if (value.typeId() == QMetaType::QStringList) {
        *problem = {line, QStringLiteral("%1 holds a comma, which would split the reply (%2)")
                              .arg(name, quoted(value.toStringList().join(QLatin1Char(','))))};
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        *problem = {line, QStringLiteral("%1 must be plain text").arg(name)};
        return std::nullopt;
    }
    return value.toString();
}

// A version as the updater parses it: a decimal int. 0 is refused because
// the updater takes a version of 0 for "no version", negative numbers are no
// release, and signs or spaces have no place in a field of the reply.
std::optional<int> parseVersion(const QString& name, const QString& text, QString* problem)
{
    if (text.isEmpty()) {
        // The updater skips empty fields: the next channel's version would
        // move into this channel's place.
        *problem = QStringLiteral("%1 is empty; every channel needs a version").arg(name);
        return std::nullopt;
    }
    bool digitsOnly = true;
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool ok = false;
    const int version = digitsOnly ? text.toInt(&ok, 10) : 0;
    if (!ok || version < 1) {
        *problem = QStringLiteral("%1 = %2 is not a version number (a whole number from 1 to %3)")
                       .arg(name, quoted(text))
                       .arg(std::numeric_limits<int>::max());
        return std::nullopt;
    }
    return version;
}

// Returns an empty text when the address is usable as a banner field.
QString urlProblem(const QString& name, const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("%1 is empty").arg(name);
    for (const QChar c : text) {
        // The reply is 8-bit text read as Latin-1, and the updater splits it
        // at every comma; plain printable ASCII survives both unchanged.
        if (c == QLatin1Char(','))
            return QStringLiteral("%1 = %2 holds a comma, which would split the reply")
                       .arg(name, quoted(text)) +
                   QStringLiteral(" (write it as %2C)");
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return QStringLiteral("%1 = %2 holds a space or a character outside printable ASCII "
                                  "(percent-encode it)")
                .arg(name, quoted(text));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("%1 = %2 is not a valid address: %3")
            .arg(name, quoted(text), url.errorString());
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return QStringLiteral("%1 = %2 must use the http or https scheme").arg(name, quoted(text));
    if (url.host().isEmpty())
        return QStringLiteral("%1 = %2 names no host").arg(name, quoted(text));
    return {};
}

// The versions of the channels, in the order of channelKeys.
std::optional<QList<int>> readVersions(const QSettings& settings, const ConfigLineScan& lines,
                                       Problem* problem)
{
    QList<int> versions;
    for (const QString& key : channelKeys) {
        const std::optional<QString> text = readText(settings, lines, versionsGroup, key, problem);
        if (!text)
            return std::nullopt;
        QString why;
        const std::optional<int> version =
            parseVersion(versionsGroup + QLatin1Char('/') + key, *text, &why);
        if (!version) {
            *problem = {lines.keyLine(versionsGroup, key), why};
            return std::nullopt;
        }
        versions.append(*version);
    }
    return versions;
}

// One channel's entries in [rollout]. A previous version is needed for a
// share or a halt and does nothing without either; a share left out is 100 %,
// so that "halt=false" alone resumes a halted release for everyone.
std::optional<ChannelRollout> readRollout(const QSettings& settings, const ConfigLineScan& lines,
                                          const QString& channel, int version, Problem* problem)
{
    const QString previousKey = rolloutKey(channel, previousField);
    const QString shareKey = rolloutKey(channel, shareField);
    const QString haltKey = rolloutKey(channel, haltField);
    const int shareLine = lines.keyLine(rolloutGroup, shareKey);
    const int haltLine = lines.keyLine(rolloutGroup, haltKey);
    const int previousLine = lines.keyLine(rolloutGroup, previousKey);
    const QString name = rolloutGroup + QLatin1Char('/');
    if (shareLine == 0 && haltLine == 0) {
        if (previousLine == 0)
            return ChannelRollout(channel, version);
        *problem = {previousLine, QStringLiteral("%1%2 does nothing without %3 or %4")
                                      .arg(name, previousKey, shareKey, haltKey)};
        return std::nullopt;
    }
    if (previousLine == 0) {
        *problem = {shareLine > 0 ? shareLine : haltLine,
                    QStringLiteral("%1 needs %2%3, the version the other clients get")
                        .arg(shareLine > 0 ? shareKey : haltKey, name, previousKey)};
        return std::nullopt;
    }

    std::optional<QString> text = readText(settings, lines, rolloutGroup, previousKey, problem);
    if (!text)
        return std::nullopt;
    QString why;
    const std::optional<int> previous = parseVersion(name + previousKey, *text, &why);
    if (!previous || *previous >= version) {
        *problem = {previousLine, previous ? QStringLiteral("%1%2 = %3 must be below %4/%5 = %6")
                                                 .arg(name, previousKey)
                                                 .arg(*previous)
                                                 .arg(versionsGroup, channel)
                                                 .arg(version)
                                           : why};
        return std::nullopt;
    }

    int share = ChannelRollout::Buckets;
    if (shareLine > 0) {
        text = readText(settings, lines, rolloutGroup, shareKey, problem);
        if (!text)
            return std::nullopt;
        const std::optional<int> parsed = ChannelRollout::parseShare(*text);
        if (!parsed) {
            *problem = {shareLine,
                        QStringLiteral("%1%2 = %3 is not a share of the clients (a percentage "
                                       "from 0 to 100, at most two decimals, such as 5 or 0.5)")
                            .arg(name, shareKey, quoted(*text))};
            return std::nullopt;
        }
        share = *parsed;
    }

    bool halted = false;
    if (haltLine > 0) {
        text = readText(settings, lines, rolloutGroup, haltKey, problem);
        if (!text)
            return std::nullopt;
        if (*text != QLatin1String("true") && *text != QLatin1String("false")) {
            *problem = {haltLine, QStringLiteral("%1%2 = %3 must be true or false")
                                      .arg(name, haltKey, quoted(*text))};
            return std::nullopt;
        }
        halted = *text == QLatin1String("true");
    }
    return ChannelRollout(channel, version, *previous, share, halted);
}

std::optional<QByteArray> readBanner(const QSettings& settings, const ConfigLineScan& lines,
                                     Problem* problem)
{
    QByteArrayList addresses;
    for (const QString& key : bannerKeys) {
        const std::optional<QString> text = readText(settings, lines, bannerGroup, key, problem);
        if (!text)
            return std::nullopt;
        const QString why = urlProblem(bannerGroup + QLatin1Char('/') + key, *text);
        if (!why.isEmpty()) {
            *problem = {lines.keyLine(bannerGroup, key), why};
            return std::nullopt;
        }
        addresses.append(text->toLatin1());
    }
    const QByteArray reply = addresses.join(',');
    if (reply.size() > ServerConfig::MaxBannerReplyLength) {
        *problem = {lines.groupLine(bannerGroup),
                    QStringLiteral("the banner reply is %1 bytes long; the updater reads only %2")
                        .arg(reply.size())
                        .arg(ServerConfig::MaxBannerReplyLength)};
        return std::nullopt;
    }
    return reply;
}

// "stable,beta,alpha", each in its plain decimal form, so that leading zeros
// cost no reply length.
QByteArray versionReply(const QList<int>& versions)
{
    QByteArrayList fields;
    for (const int version : versions)
        fields.append(QByteArray::number(version));
    return fields.join(',');
}

} // namespace

std::optional<ServerConfig> ServerConfig::load(const QString& path, QString* error)
{
    Problem problem;
    const auto fail = [&] {
        *error =
            oneLine(problem.line > 0
                        ? QStringLiteral("%1:%2: %3").arg(path).arg(problem.line).arg(problem.text)
                        : QStringLiteral("%1: %2").arg(path, problem.text));
        return std::nullopt;
    };

    // QSettings takes a file it cannot read for an empty one; say why instead.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem.text = QStringLiteral("cannot read the config: %1").arg(file.errorString());
        return fail();
    }
    const std::optional<ConfigLineScan> lines = ConfigLineScan::scan(
        file.readAll(),
        {{versionsGroup, channelKeys}, {rolloutGroup, rolloutKeys()}, {bannerGroup, bannerKeys}},
        &problem);
    file.close();
    if (!lines)
        return fail();

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        problem.text = QStringLiteral("not a valid INI file");
        return fail();
    }
    // The scan splits lines as the reader does; should the two ever differ,
    // an entry only the reader sees is refused rather than used unchecked.
    for (const QString& name : settings.allKeys()) {
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        if (slash < 0 || lines->keyLine(name.left(slash), name.mid(slash + 1)) == 0) {
            problem.text = QStringLiteral("the INI reader finds an entry %1 on no line of its own")
                               .arg(quoted(name));
            return fail();
        }
    }
    if (!lines->hasGroup(versionsGroup)) {
        problem.text = QStringLiteral("the [%1] group with %2 is missing")
                           .arg(versionsGroup, channelKeys.join(QStringLiteral(", ")));
        return fail();
    }

    ServerConfig config;
    const std::optional<QList<int>> versions = readVersions(settings, *lines, &problem);
    if (!versions)
        return fail();
    for (int i = 0; i < channelKeys.size(); ++i) {
        const std::optional<ChannelRollout> channel =
            readRollout(settings, *lines, channelKeys[i], versions->at(i), &problem);
        if (!channel)
            return fail();
        config.channels.append(*channel);
    }
    // A previous version is below its channel's version, so it is never
    // longer; every reply is checked all the same.
    for (const QByteArray& reply : config.possibleVersionReplies()) {
        if (reply.size() > MaxVersionReplyLength) {
            problem = {lines->groupLine(versionsGroup),
                       QStringLiteral("the version reply %1 is %2 bytes long; the updater reads "
                                      "only %3")
                           .arg(quoted(QString::fromLatin1(reply)))
                           .arg(reply.size())
                           .arg(MaxVersionReplyLength)};
            return fail();
        }
    }

    if (lines->hasGroup(bannerGroup)) {
        const std::optional<QByteArray> banner = readBanner(settings, *lines, &problem);
        if (!banner)
            return fail();
        config.bannerReply = *banner;
    }
    return config;
}

QByteArray ServerConfig::versionReplyFor(quint32 address) const
{
    QList<int> versions;
    for (const ChannelRollout& channel : channels)
        versions.append(channel.versionFor(address));
    return versionReply(versions);
}

QByteArrayList ServerConfig::possibleVersionReplies() const
{
    // Every channel independently at its version or its previous one.
    QList<QList<int>> choices = {{}};
    for (const ChannelRollout& channel : channels) {
        QList<QList<int>> longer;
        for (const QList<int>& start : choices) {
            longer.append(start + QList<int>{channel.getVersion()});
            if (channel.isStaged())
                longer.append(start + QList<int>{channel.getPrevious()});
        }
        choices = longer;
    }
    QByteArrayList replies;
    for (const QList<int>& versions : choices)
        replies.append(versionReply(versions));
    return replies;
}

QString ServerConfig::describe() const
{
    QList<int> versions;
    for (const ChannelRollout& channel : channels)
        versions.append(channel.getVersion());
    return QStringLiteral("versions %1, banner %2")
        .arg(QString::fromLatin1(versionReply(versions)),
             hasBanner() ? QString::fromLatin1(bannerReply) : QStringLiteral("none"));
}

QStringList ServerConfig::describeRollout() const
{
    QStringList lines;
    for (const ChannelRollout& channel : channels)
        lines.append(channel.describe());
    return lines;
}
