/*
 * Scans raw INI bytes line by line for the first assignment with a value piece that starts with an
 * at sign, skipping comments, section headers and lines without an equals sign.
 */
#include "app/IniStoredObjects.h"

#include <QList>
#include <QString>

int IniStoredObjects::firstLine(const QByteArray& content)
{
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('[')))
            continue;
        for (const QString& piece : line.mid(equals + 1).split(QLatin1Char(','))) {
            QString start = piece.trimmed();
            // Quotes and spaces may alternate. For `k=1, "@x"` the second piece loses its quote
            // and the line is reported.
            while (start.startsWith(QLatin1Char('"')))
                start = start.mid(1).trimmed();
            if (start.startsWith(QLatin1Char('@')))
                return int(i + 1);
        }
    }
    return 0;
}
