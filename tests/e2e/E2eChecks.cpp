/*
 * Searches what a run has logged, either for messages in a given order or for the paths that were
 * requested.
 */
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
    // Lines with another method, and the empty one after the last line break, do not match and are
    // passed over.
    static const QRegularExpression request(QStringLiteral("\"GET ([^ ]+) HTTP/[0-9.]+\""));
    QStringList paths;
    for (const QByteArray& line : accessLog.split('\n')) {
        const QRegularExpressionMatch match = request.match(QString::fromLatin1(line));
        if (match.hasMatch())
            paths << QUrl::fromPercentEncoding(match.captured(1).toLatin1());
    }
    return paths;
}

} // namespace e2echecks
