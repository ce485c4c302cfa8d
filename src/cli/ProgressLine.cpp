/*
 * Builds the progress text from plain numbers, without any state or output of its own.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cmath>

QString ProgressLine::format(double fraction, quint64 downloadDone, quint64 downloadTotal,
                             quint64 speed)
{
    // Converting NaN to int is undefined, and a fraction outside 0..1 would make a bar length
    // negative. 0.5 gives 15 of 30 marks and 50%.
    const double clamped = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    const int filled = static_cast<int>(clamped * BarWidth);
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(BarWidth - filled, QLatin1Char('-')) + QLatin1Char(']');
    line += QStringLiteral(" %1%").arg(static_cast<int>(clamped * 100), 3);
    if (downloadTotal > 0)
        line += QStringLiteral("  %1 / %2  %3/s")
                    .arg(formatBytes(downloadDone), formatBytes(downloadTotal), formatBytes(speed));
    return line;
}

QString ProgressLine::formatBytes(quint64 bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // From 999.95 on, one decimal would print as 1000.0, so 999950 bytes become "1.0 MB". TB is
    // the last unit and may exceed that.
    while (value >= 999.95 && unit + 1 < int(std::size(units))) {
        value /= 1000.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}
