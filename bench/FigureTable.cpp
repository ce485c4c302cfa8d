#include "FigureTable.h"

#include <algorithm>
#include <cstdio>

FigureTable::FigureTable(const QString& title)
    : title(title)
{}

void FigureTable::add(const QString& name, const TimedRun::Figures& figures)
{
    if (!runs.contains(name))
        order << name;
    runs[name] << figures;
}

double FigureTable::median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    // Sorts its own copy, so the caller's list keeps the order of the runs.
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString FigureTable::range(const QList<double>& values, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 [%2-%3]")
        .arg(median(values), 0, 'f', decimals)
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals);
}

void FigureTable::print() const
{
    std::printf("\n%s\n", qPrintable(title));
    std::printf("  %-26s %-26s %-26s %s\n", "", "wall s, median [range]", "cpu s", "peak MiB");
    for (const QString& name : order) {
        QList<double> wall, cpu, peak;
        for (const TimedRun::Figures& f : runs[name]) {
            wall << f.wall;
            cpu << f.cpu;
            peak << f.peakMiB;
        }
        std::printf("  %-26s %-26s %-26s %s\n", qPrintable(name), qPrintable(range(wall, 3)),
                    qPrintable(range(cpu, 3)), qPrintable(range(peak, 1)));
    }
}

double FigureTable::printRatio(const QString& a, const QString& b) const
{
    const QList<TimedRun::Figures> first = runs.value(a), second = runs.value(b);
    QList<double> wall, cpu;
    for (qsizetype i = 0; i < std::min(first.size(), second.size()); ++i) {
        wall << first[i].wall / std::max(second[i].wall, 1e-9);
        cpu << first[i].cpu / std::max(second[i].cpu, 1e-9);
    }
    std::printf("  ratio %-50s wall %-20s cpu %s\n", qPrintable(a + QStringLiteral(" / ") + b),
                qPrintable(range(wall, 2)), qPrintable(range(cpu, 2)));
    return median(wall);
}
