#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The command line of a vendor tool, read the same way by all of them: the
// usage line names the tool, not the path it was started by; -h and
// --help print the help (Qt's own --help-all, which lists options the
// tools do not take, is not offered); and a wrong command line is reported
// in one form, "TOOL: PROBLEM", the usage line and a pointer to --help, on
// standard error with exit status 2.
class ToolCommandLine
{
public:
    static constexpr int ExitUsage = 2;

    ToolCommandLine(const QString& tool, const QString& description);

    QCommandLineParser& parser() { return commandLine; }

    // Parses `arguments`: the exit status to end with when the help was
    // asked for (0) or the command line is wrong (ExitUsage), -1 to go on.
    int parse(const QStringList& arguments);

    QString helpText() const;
    // Reports `problem` as a wrong command line; returns ExitUsage.
    int usageError(const QString& problem) const;

    // The value of an option that takes one value and is given at most
    // once; when it is given more often, `problem` says so.
    static QString singleValue(const QCommandLineParser& parser, const QCommandLineOption& option,
                               QString* problem);

private:
    QString tool;
    QCommandLineParser commandLine;
    QCommandLineOption help;
};
