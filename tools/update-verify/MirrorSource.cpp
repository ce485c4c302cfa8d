#include "MirrorSource.h"

#include "DirectorySource.h"
#include "HttpSource.h"

#include "app/SecretText.h"

#include <QUrl>

MirrorSource::MirrorSource(const QString& displayName)
    : displayName(displayName)
{}

std::unique_ptr<MirrorSource> MirrorSource::fromArgument(const QString& argument, int version,
                                                         QNetworkAccessManager* network,
                                                         QString* error)
{
    // Anything that looks like a URL is one: "ftp://host/x" is not taken
    // for a directory of that name.
    const qsizetype schemeEnd = argument.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return std::make_unique<DirectorySource>(argument, version);
    const QUrl url(argument, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        *error = QStringLiteral("%1 is neither a directory nor an http:// or https:// URL")
                     .arg(SecretText::withoutCredentials(argument));
        return nullptr;
    }
    return std::make_unique<HttpSource>(argument, version, network);
}
