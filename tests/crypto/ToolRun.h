#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One finished run of an outside program.
class ToolRun
{
public:
    // Runs `program` and waits up to a minute for it; a program that does not
    // start or crashes gives exitCode -1.
    static ToolRun run(const QString& program, const QStringList& arguments);

    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // For failure messages.
    QByteArray describe() const;
};
