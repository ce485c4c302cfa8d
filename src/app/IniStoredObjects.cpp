#include "app/IniStoredObjects.h"

#include <QList>
#include <QString>

int IniStoredObjects::firstLine(const QByteArray& content)
{
    // Line by line, so that a large file is not held twice.
    int number = 0;
    for (qsizetype start = 0; start <= content.size(); ++number) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        const QString line = QString::fromUtf8(content.constData() + start, end - start).trimmed();
        start = end + 1;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('[')))
            continue;
        for (const QStringView piece : QStringView(line).mid(equals + 1).split(QLatin1Char(','))) {
            QStringView start = piece.trimmed();
            while (start.startsWith(QLatin1Char('"')))
                start = start.mid(1).trimmed();
            if (start.startsWith(QLatin1Char('@')))
                return number + 1;
        }
    }
    return 0;
}
