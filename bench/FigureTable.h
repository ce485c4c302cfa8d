#pragma once

#include "TimedRun.h"

#include <QList>
#include <QMap>
#include <QString>

// The figures of several commands measured in turn, printed as medians with
// their range, and ratios between two of them taken pair by pair (the i-th
// run of one against the i-th run of the other), so that a drift of the
// machine's speed during the benchmark cancels out.
class FigureTable
{
public:
    explicit FigureTable(const QString& title);

    void add(const QString& name, const TimedRun::Figures& figures);
    void print() const;
    // Prints wall and CPU ratios of `a` over `b`; returns the median wall ratio.
    double printRatio(const QString& a, const QString& b) const;

    static double median(QList<double> values);
    static QString range(const QList<double>& values, int decimals);

private:
    QString title;
    QStringList order;
    QMap<QString, QList<TimedRun::Figures>> runs;
};
