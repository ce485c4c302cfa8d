#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns signals (by default SIGINT and SIGTERM) into a Qt signal delivered
// by the event loop. The handler only writes the signal number into a
// pipe, which is all a handler may safely do; the event loop reads it and
// emits `received`. One watcher per process: the programs that stop
// cleanly on a signal (update-cli, the demo, update-server) all use it.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    SignalWatcher(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;

    // False when the pipe or a handler could not be set up; errorString()
    // then says why.
    bool isWatching() const { return watching; }
    QString errorString() const { return error; }
    // Readable while a signal waits to be delivered: for a wait that blocks
    // outside the event loop and must end on a signal. Nothing may be read
    // from it but by the watcher.
    static int descriptor();

signals:
    void received(int signalNumber);

private slots:
    void onReadable();

private:
    static void handle(int signalNumber);

    QList<int> watched;
    QSocketNotifier* notifier = nullptr;
    bool watching = false;
    QString error;
};
