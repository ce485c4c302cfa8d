#include "app/SecretText.h"

#include <QRegularExpression>

QString SecretText::withoutCredentials(const QString& text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/@\\s]+@"));
    QString cleaned = text;
    return cleaned.replace(userInfo, QStringLiteral("\\1***@"));
}
