#include "tasks/ASyncTaskSpecification.h"

#include "tasks/ASyncFunc.h"
#include "tasks/ASyncRun.h"
#include "tasks/ErrorCode.h"

#include <QThreadPool>

ASyncTaskSpecification::ASyncTaskSpecification(QObject* parent, double parentProgressRange)
    : TaskSpecification(parent, parentProgressRange)
{}

void ASyncTaskSpecification::execute()
{
    ASyncFunc* func = createFunction();
    connectDefaultSignals(func);
    QThreadPool::globalInstance()->start(new ASyncRun(func), 0);
    // The result can only arrive through the event loop, so setting the state
    // after handing the work over is safe.
    state = Running;
}

void ASyncTaskSpecification::connectDefaultSignals(ASyncFunc* func)
{
    const quint64 generation = ++runGeneration;
    lastMessage.clear();
    lastErrorCode.clear();
    lastErrorText.clear();
    connect(
        func, &ASyncFunc::runResult, this,
        [this, generation](bool res) {
            if (generation == runGeneration)
                onRunResult(res);
        },
        Qt::QueuedConnection);
    connect(
        func, &ASyncFunc::message, this,
        [this, generation](const QString& text) {
            if (generation == runGeneration)
                lastMessage = text;
            emit message(text);
        },
        Qt::QueuedConnection);
    connect(
        func, &ASyncFunc::error, this,
        [this, generation](const QString& text, const QString& code) {
            if (generation == runGeneration && lastErrorCode.isEmpty()) {
                lastErrorCode = code;
                lastErrorText = text;
            }
            emit error(text, code);
        },
        Qt::QueuedConnection);
    connect(
        func, &ASyncFunc::progress, this,
        [this, generation](qreal progress) {
            if (generation == runGeneration)
                onProgress(progress);
        },
        Qt::QueuedConnection);
}

void ASyncTaskSpecification::onRunResult(bool res)
{
    runDone(res);
}

void ASyncTaskSpecification::runDone(bool ok)
{
    if (state != Running)
        return;
    if (ok)
        finish();
    else if (!lastErrorCode.isEmpty())
        errorCancel(lastErrorCode, lastErrorText);
    else
        errorCancel(workFailureCode(), lastMessage);
}

QString ASyncTaskSpecification::workFailureCode() const
{
    return ErrorCode::failed();
}

void ASyncTaskSpecification::onProgress(qreal progress)
{
    setProgress(progress);
}

void ASyncTaskSpecification::reset()
{
    QThreadPool::globalInstance()->waitForDone();
    ++runGeneration;
    lastMessage.clear();
    lastErrorCode.clear();
    lastErrorText.clear();
    TaskSpecification::reset();
}
