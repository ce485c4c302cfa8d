#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal delivered by the event loop.
// The handler only writes the signal number into a pipe, which is all a
// handler may safely do; the event loop reads it and emits `received`.
// One watcher per process.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void received(int signalNumber);

private slots:
    void onReadable();

private:
    static void handle(int signalNumber);

    QSocketNotifier* notifier = nullptr;
};
