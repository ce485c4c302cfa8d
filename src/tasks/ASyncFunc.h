#pragma once

#include <QObject>
#include <QString>

// The work of a background task, run once on a pool thread. Subclasses copy
// their inputs in at construction and must not touch the task object or any
// widget: they report only through the four signals, which the task receives
// as queued connections on the main thread.
class ASyncFunc : public QObject
{
    Q_OBJECT
public:
    ASyncFunc() = default;

    // Runs the work and reports its outcome; called on the pool thread.
    void execute();
    // The work itself; true when it succeeded.
    virtual bool run() = 0;

signals:
    void runResult(bool res);
    void message(QString message);
    void error(QString errorMessage, QString code);
    void progress(qreal progress);
};
