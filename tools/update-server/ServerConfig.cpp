#include "ServerConfig.h"

#include <QFile>
#include <QHash>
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

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The group's keys that the server does not know: most likely typing errors,
// whose values would otherwise be dropped without a word.
QString unknownKeyProblem(const QSettings& settings, const QString& group, const QStringList& known)
{
    for (const QString& key : settings.childKeys()) {
        if (!known.contains(key)) {
            const QString where = group.isEmpty() ? QStringLiteral("outside any group")
                                                  : QStringLiteral("in [%1]").arg(group);
            return QStringLiteral("unknown key %1 %2 (known keys: %3)")
                .arg(quoted(key), where,
                     known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", ")));
        }
    }
    return {};
}

// The text of one entry. INI values with unquoted commas come back as lists
// and "@Type(...)" values as other types; neither is a plain text here.
std::optional<QString> readText(const QSettings& settings, const QString& group, const QString& key,
                                QString* problem)
{
    const QString name = group + QLatin1Char('/') + key;
    if (!settings.contains(key)) {
        *problem = QStringLiteral("%1 is missing").arg(name);
        return std::nullopt;
    }
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList) {
        *problem = QStringLiteral("%1 holds a comma, which would split the reply (%2)")
                       .arg(name, quoted(value.toStringList().join(QLatin1Char(','))));
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        *problem = QStringLiteral("%1 must be plain text").arg(name);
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

// The INI reader is lenient where a typing error should be caught: it lets a
// repeated key or group override the first silently, skips lines without
// "=", takes "a/b" for a key of a nested group and joins a line ending in a
// backslash to the next; and it decodes values starting with "@" as stored
// objects, allocating whatever they claim. Those lines are refused here, by
// number, before the reader sees them.
QString lineProblem(const QByteArray& content)
{
    QHash<QString, int> groups;
    QHash<QString, int> keys;
    QString group;
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.endsWith(QLatin1Char('\\')))
            return QStringLiteral("line %1 ends with a backslash, which would join it to the next "
                                  "line")
                .arg(number);
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return QStringLiteral("line %1: %2 lacks the closing \"]\"")
                    .arg(number)
                    .arg(quoted(line));
            group = line.mid(1, line.size() - 2).trimmed();
            if (groups.contains(group))
                return QStringLiteral("line %1: group [%2] appears again (first on line %3)")
                    .arg(number)
                    .arg(group)
                    .arg(groups.value(group));
            groups.insert(group, number);
            keys.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return QStringLiteral("line %1 has no \"=\": %2%3")
                .arg(number)
                .arg(quoted(line), line.startsWith(QLatin1Char('#'))
                                       ? QStringLiteral(" (comments start with \";\")")
                                       : QString());
        const QString key = line.left(equals).trimmed();
        if (key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')))
            return QStringLiteral("line %1: nested key %2; keys are plain names")
                .arg(number)
                .arg(quoted(key));
        if (keys.contains(key))
            return QStringLiteral("line %1: key %2 is given twice in %3 (first on line %4)")
                .arg(number)
                .arg(quoted(key), group.isEmpty() ? QStringLiteral("no group")
                                                  : QStringLiteral("[%1]").arg(group))
                .arg(keys.value(key));
        keys.insert(key, number);
        // The reader decodes a value, or a piece of a list, that starts
        // with "@" as a stored object, whatever bytes it holds.
        for (const QString& piece : line.mid(equals + 1).split(QLatin1Char(','))) {
            QString start = piece.trimmed();
            while (start.startsWith(QLatin1Char('"')))
                start = start.mid(1).trimmed();
            if (start.startsWith(QLatin1Char('@')))
                return QStringLiteral("line %1: the value of %2 starts with \"@\", which the INI "
                                      "reader takes for a stored object")
                    .arg(number)
                    .arg(quoted(key));
        }
    }
    return {};
}

} // namespace

std::optional<ServerConfig> ServerConfig::load(const QString& path, QString* error)
{
    const auto fail = [&](const QString& problem) {
        *error = QStringLiteral("%1: %2").arg(path, problem);
        return std::nullopt;
    };

    // QSettings takes a file it cannot read for an empty one; say why instead.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the config: %1").arg(file.errorString()));
    const QString lines = lineProblem(file.readAll());
    file.close();
    if (!lines.isEmpty())
        return fail(lines);

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return fail(QStringLiteral("not a valid INI file"));

    QString problem = unknownKeyProblem(settings, QString(), {});
    if (!problem.isEmpty())
        return fail(problem);
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        if (group != versionsGroup && group != bannerGroup)
            return fail(QStringLiteral("unknown group [%1] (known groups: [%2], [%3])")
                            .arg(group, versionsGroup, bannerGroup));
    }
    if (!groups.contains(versionsGroup))
        return fail(QStringLiteral("the [%1] group with %2 is missing")
                        .arg(versionsGroup, channelKeys.join(QStringLiteral(", "))));

    ServerConfig config;

    settings.beginGroup(versionsGroup);
    problem = unknownKeyProblem(settings, versionsGroup, channelKeys);
    if (!problem.isEmpty())
        return fail(problem);
    QByteArrayList versions;
    for (const QString& key : channelKeys) {
        const std::optional<QString> text = readText(settings, versionsGroup, key, &problem);
        if (!text)
            return fail(problem);
        const std::optional<int> version =
            parseVersion(versionsGroup + QLatin1Char('/') + key, *text, &problem);
        if (!version)
            return fail(problem);
        // The plain form, so that leading zeros cost no reply length.
        versions.append(QByteArray::number(*version));
    }
    settings.endGroup();
    config.versionReply = versions.join(',');
    if (config.versionReply.size() > MaxVersionReplyLength)
        return fail(QStringLiteral("the version reply %1 is %2 bytes long; the updater reads "
                                   "only %3")
                        .arg(quoted(QString::fromLatin1(config.versionReply)))
                        .arg(config.versionReply.size())
                        .arg(MaxVersionReplyLength));

    if (groups.contains(bannerGroup)) {
        settings.beginGroup(bannerGroup);
        problem = unknownKeyProblem(settings, bannerGroup, bannerKeys);
        if (!problem.isEmpty())
            return fail(problem);
        QByteArrayList addresses;
        for (const QString& key : bannerKeys) {
            const std::optional<QString> text = readText(settings, bannerGroup, key, &problem);
            if (!text)
                return fail(problem);
            problem = urlProblem(bannerGroup + QLatin1Char('/') + key, *text);
            if (!problem.isEmpty())
                return fail(problem);
            addresses.append(text->toLatin1());
        }
        settings.endGroup();
        config.bannerReply = addresses.join(',');
        if (config.bannerReply.size() > MaxBannerReplyLength)
            return fail(QStringLiteral("the banner reply is %1 bytes long; the updater reads "
                                       "only %2")
                            .arg(config.bannerReply.size())
                            .arg(MaxBannerReplyLength));
    }

    return config;
}

QString ServerConfig::describe() const
{
    return QStringLiteral("versions %1, banner %2")
        .arg(QString::fromLatin1(versionReply),
             hasBanner() ? QString::fromLatin1(bannerReply) : QStringLiteral("none"));
}
