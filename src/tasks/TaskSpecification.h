#pragma once

#include <QObject>
#include <QString>

#include <memory>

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

    // Why the task ended with an error, when it said: a stable code
    // (ErrorCode) and a text for the user. A composed task takes its first
    // failed sub-task's. Empty when the task gave no reason.
    QString failureCode() const;
    QString failureReason() const;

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
    // A problem to show the user; `code` names it for scripts (ErrorCode).
    void error(QString errorMessage, QString code);
    void updateProgress(qreal doneFrac);
    void message(QString message);

protected:
    void setProgress(double fraction);
    void finish();
    void errorCancel();
    // The same, with the reason kept for failureCode() and failureReason().
    void errorCancel(const QString& code, const QString& reason);
    // Keeps a reason for the task's end without ending it; the first one
    // stays.
    void setFailure(const QString& code, const QString& reason);
    void userCancel();

    bool cancelRequested = false;
    double parentProgressRange;
    double progress = 0.0;
    TaskState state = NotStarted;

private:
    struct Failure
    {
        QString code;
        QString reason;
    };
    // Only for a task that failed, so that the many that do not pay one
    // pointer each.
    std::unique_ptr<Failure> failure;
};
