#pragma once

#include "tasks/TaskSpecification.h"

// A leaf task driven by the test: it ends at once inside execute() or waits
// until the test calls succeed(), fail() or cancelByUser(). It also counts
// how deeply execute() calls are nested, to catch a parent that starts the
// next sub-task from inside the previous one's call chain.
class ManualTask : public TaskSpecification
{
    Q_OBJECT
public:
    enum Outcome { Wait, FinishAtOnce, FailAtOnce };

    ManualTask(QObject* parent, double weight, Outcome outcome = Wait);

    void execute() override;
    void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                  bool& downloading) override;

    void succeed() { finish(); }
    void fail();
    void cancelByUser() { userCancel(); }
    void progressTo(double fraction) { setProgress(fraction); }

    Outcome outcome;
    int executeCount = 0;
    // Figures reported by timeTick().
    quint64 tickDone = 0;
    quint64 tickTotal = 0;
    quint64 tickSpeed = 0;
    bool tickDownloading = false;

    static int nesting;
    static int deepestNesting;
};
