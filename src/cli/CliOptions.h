#pragma once

#include <QString>
#include <QStringList>

// The headless front end's command line, parsed strictly: its own options
// may stand anywhere before a "--", anything else that starts with "-"
// (except "--nouser" and a negative number, which is a version to refuse)
// is an unknown option, and what remains must be one of the forms
// `[--nouser] [update-type version]`. Those remain the updater's own
// command line, read by Configuration exactly as the windowed program
// reads it; with none, the argument file is read, as the window does.
class CliOptions
{
public:
    bool launch = false;
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;
    bool check = false;
    // Program path first, then the updater's arguments.
    QStringList updaterArguments;
    // Set when the command line is none of the accepted forms: what is
    // wrong with it, for a usage error.
    QString usageError;

    static CliOptions parse(const QStringList& arguments);
    static QString helpText(const QString& programName);
    static QString versionText(const QString& programName);

private:
    static QString checkUpdaterArguments(const QStringList& positional);
};
