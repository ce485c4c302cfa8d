#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// One finished run of an outside program.
class ToolRun
{
public:
    struct Options
    {
        // Added to the test's environment.
        QMap<QString, QString> environment;
        // The child's umask; -1 keeps the test's.
        int umask = -1;
        // The test's event loop runs while the program does: for servers
        // of the test's own that the program talks to.
        bool serveEvents = false;
    };

    // Runs `program` and waits up to a minute for it; a program that does not
    // start, or ends by a signal, gives exitCode -1.
    static ToolRun run(const QString& program, const QStringList& arguments,
                       const Options& options);
    static ToolRun run(const QString& program, const QStringList& arguments)
    {
        return run(program, arguments, Options());
    }

    int exitCode = -1;
    // The signal that ended it, 0 when it exited.
    int signal = 0;
    QByteArray out;
    QByteArray err;

    // For failure messages.
    QByteArray describe() const;
};
