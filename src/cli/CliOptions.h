#pragma once

#include <QString>
#include <QStringList>

// The headless front end's own options. They come first on the command
// line; everything from the first argument that is not one of them on (or
// after a "--") is the updater's own command line, read by Configuration
// exactly as the windowed program reads it.
class CliOptions
{
public:
    bool launch = false;
    bool quiet = false;
    bool json = false;
    bool help = false;
    // Program path first, then the updater's arguments.
    QStringList updaterArguments;

    static CliOptions parse(const QStringList& arguments);
    static QString helpText(const QString& programName);
};
