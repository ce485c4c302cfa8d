#include "E2eChecks.h"

#include <QRegularExpression>
#include <QUrl>

namespace e2echecks {

QString notInOrder(const QStringList& messages, const QStringList& expected)
{
    qsizetype from = 0;
    for (const QString& text : expected) {
        const qsizetype at = messages.indexOf(text, from);
        if (at < 0)
            return QStringLiteral("\"%1\" does not follow in the log:\n  %2")
                .arg(text, messages.mid(from).join(QStringLiteral("\n  ")));
        // The search goes on behind the match, so a text expected twice has to appear twice.
        from = at + 1;
    }
    return QString();
}

QStringList requestedPaths(const QByteArray& accessLog)
{
    static const QRegularExpression request(QStringLiteral("\"GET ([^ ]+) HTTP/[0-9.]+\""));
    QStringList paths;
    for (const QByteArray& line : accessLog.split('\n')) {
        const QRegularExpressionMatch match = request.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        const QString path = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
        if (!isPatchListPath(path))
            paths << path;
    }
    return paths;
}

bool isPatchListPath(const QString& path)
{
    return path.endsWith(QStringLiteral(".patches")) ||
           path.endsWith(QStringLiteral(".patches.sig"));
}

} // namespace e2echecks
