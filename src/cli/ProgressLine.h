#pragma once

#include <QString>

// The one-line progress display of the headless front end, redrawn in place
// on a terminal: a bar, the percentage, bytes done and to do, and the speed.
class ProgressLine
{
public:
    static constexpr int BarWidth = 30;

    // `fraction` is the overall progress (0..1); the byte figures are shown
    // only when a total is known.
    static QString format(double fraction, quint64 downloadDone, quint64 downloadTotal,
                          quint64 speed);
    // 1 KB is 1000 bytes, as in the window; one decimal from KB up.
    static QString formatBytes(quint64 bytes);
};
