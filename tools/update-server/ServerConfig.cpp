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

using Problem = ConfigLineScan::Problem;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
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

} // namespace

std::optional<ServerConfig> ServerConfig::load(const QString& path, QString* error)
{
    Problem problem;
    const auto fail = [&] {
        *error = problem.line > 0
                     ? QStringLiteral("%1:%2: %3").arg(path).arg(problem.line).arg(problem.text)
                     : QStringLiteral("%1: %2").arg(path, problem.text);
        return std::nullopt;
    };

    // QSettings takes a file it cannot read for an empty one; say why instead.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem.text = QStringLiteral("cannot read the config: %1").arg(file.errorString());
        return fail();
    }
    const std::optional<ConfigLineScan> lines = ConfigLineScan::scan(
        file.readAll(), {{versionsGroup, channelKeys}, {bannerGroup, bannerKeys}}, &problem);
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
    if (!config.readVersions(settings, *lines, &problem))
        return fail();
    if (lines->hasGroup(bannerGroup) && !config.readBanner(settings, *lines, &problem))
        return fail();
    return config;
}

bool ServerConfig::readVersions(const QSettings& settings, const ConfigLineScan& lines,
                                Problem* problem)
{
    QByteArrayList versions;
    for (const QString& key : channelKeys) {
        const std::optional<QString> text = readText(settings, lines, versionsGroup, key, problem);
        if (!text)
            return false;
        QString why;
        const std::optional<int> version =
            parseVersion(versionsGroup + QLatin1Char('/') + key, *text, &why);
        if (!version) {
            *problem = {lines.keyLine(versionsGroup, key), why};
            return false;
        }
        // The plain form, so that leading zeros cost no reply length.
        versions.append(QByteArray::number(*version));
    }
    versionReply = versions.join(',');
    if (versionReply.size() > MaxVersionReplyLength) {
        *problem = {lines.groupLine(versionsGroup),
                    QStringLiteral("the version reply %1 is %2 bytes long; the updater reads "
                                   "only %3")
                        .arg(quoted(QString::fromLatin1(versionReply)))
                        .arg(versionReply.size())
                        .arg(MaxVersionReplyLength)};
        return false;
    }
    return true;
}

bool ServerConfig::readBanner(const QSettings& settings, const ConfigLineScan& lines,
                              Problem* problem)
{
    QByteArrayList addresses;
    for (const QString& key : bannerKeys) {
        const std::optional<QString> text = readText(settings, lines, bannerGroup, key, problem);
        if (!text)
            return false;
        const QString why = urlProblem(bannerGroup + QLatin1Char('/') + key, *text);
        if (!why.isEmpty()) {
            *problem = {lines.keyLine(bannerGroup, key), why};
            return false;
        }
        addresses.append(text->toLatin1());
    }
    bannerReply = addresses.join(',');
    if (bannerReply.size() > MaxBannerReplyLength) {
        *problem = {lines.groupLine(bannerGroup),
                    QStringLiteral("the banner reply is %1 bytes long; the updater reads only %2")
                        .arg(bannerReply.size())
                        .arg(MaxBannerReplyLength)};
        return false;
    }
    return true;
}

QString ServerConfig::describe() const
{
    return QStringLiteral("versions %1, banner %2")
        .arg(QString::fromLatin1(versionReply),
             hasBanner() ? QString::fromLatin1(bannerReply) : QStringLiteral("none"));
}
