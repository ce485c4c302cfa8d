#pragma once

#include <QRunnable>

class ASyncFunc;

// The pool's wrapper around one worker. The pool deletes it on the pool
// thread as soon as run() returns, and with it the worker: nothing else
// holds the worker, so no one can reach it after its result was emitted.
class ASyncRun : public QRunnable
{
public:
    explicit ASyncRun(ASyncFunc* func);
    ~ASyncRun() override;

    void run() override;

private:
    ASyncFunc* func;
};
