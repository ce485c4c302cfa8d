#pragma once

#include <QObject>
#include <QString>

// The unit of update work. A task is started once with execute(), reports
// weighted progress and log texts while it works, and ends exactly once:
// finished, cancelled because of an error, or cancelled by the user.
//
// Progress is always stored already multiplied by the task's weight
// (parentProgressRange), so a parent only has to add its children up.
//
// The base has no guards: finish(), errorCancel() and userCancel() perform
// their transition in any state. Subclasses decide when they may be called.
class TaskSpecification : public QObject
{
    Q_OBJECT
public:
    enum TaskState {
        NotStarted = 0,
        Running = 1,
        Finished = 2,
        ErrorCanceled = 3,
        UserCanceled = 4
    };
    Q_ENUM(TaskState)

    TaskSpecification(QObject* parent, double parentProgressRange);

    TaskState getState() const { return state; }
    double getProgress() const { return progress; }
    double getParentProgressRange() const { return parentProgressRange; }
    bool isCancelRequested() const { return cancelRequested; }

    void setParentProgressRange(double range) { parentProgressRange = range; }

public slots:
    virtual void execute() = 0;
    virtual void reset();
    // Adds nothing in the base: writes 0, 0, 0 and false. Download tasks
    // report their transfer here; composed tasks add up their children.
    virtual void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                          bool& downloading);
    // Only records the wish; the task ends later through its normal path.
    virtual void userCanceled();

signals:
    void finished(TaskSpecification* task);
    void canceled(TaskSpecification* task);
    void error(QString errorMessage);
    void updateProgress(qreal doneFrac);
    void message(QString message);

protected:
    void setProgress(double fraction);
    void finish();
    void errorCancel();
    void userCancel();

    bool cancelRequested = false;
    double parentProgressRange;
    double progress = 0.0;
    TaskState state = NotStarted;
};
