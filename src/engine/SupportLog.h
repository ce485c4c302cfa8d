#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class Configuration;
class UpdateEngine;

// The log every run leaves for support: its lines, each with a time stamp,
// appended to a file in the user's own log or cache directory (never in
// the installation), with a line that opens the run (program, its version,
// the arguments) and one with its outcome. The file is bounded: past
// MaxBytes it becomes the ".1" file, replacing the one before, and a new
// one is begun. Credentials in web addresses are blanked out.
//
// Lines are collected and written in batches (at least once a second and
// at the outcome), so that a run of 100,000 files does not pay a write per
// line. A log that cannot be written is given up silently: it must never
// stand in the way of an update.
class SupportLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxBytes = 1 << 20;

    // `program` names the front end ("update-cli", "update").
    SupportLog(const QString& program, const QStringList& arguments, QObject* parent = nullptr);
    ~SupportLog() override;

    // Where the log is: "update.log" in the user's log directory (macOS) or
    // the cache directory (elsewhere; XDG_CACHE_HOME is honoured).
    static QString path();

    // Every message, error and fatal error of the engine and the
    // configuration becomes a line.
    void attach(UpdateEngine* engine, Configuration* configuration);
    void append(const QString& text);
    // The run's end: its result and exit code, and the reason if any.
    void outcome(const QString& result, int exitCode, int version, const QString& reason = {});
    void flush();

    // An error or a fatal error with its code (ErrorCode), as one line.
    void appendError(const QString& code, const QString& text);
    void appendFatal(const QString& code, const QString& text);

private:
    void appendStamp();
    void writeOut(const QByteArray& bytes);
    void rotate();

    QByteArray pending;
    qint64 stampSecond = -1;
    QByteArray stampPrefix;
    QTimer flushTimer;
    qint64 fileSize = -1;
    bool broken = false;
};
