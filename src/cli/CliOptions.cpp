/*
 * Splits the headless program's command line in two: leading options become flags, and the rest is
 * kept unread for the updater's own parser. The help text is put together from a table of options
 * whose descriptions are translated when the help is asked for.
 */
#include "cli/CliOptions.h"

#include <QCoreApplication>

namespace {

// One row of the help. The table only marks its descriptions for translation; helpText() looks
// them up, since no translator is installed yet when static data is set up.
struct OptionText
{
    const char* name;
    const char* description;
};

// clang-format off
const OptionText optionTexts[] = {
    {"--launch", QT_TRANSLATE_NOOP("CliOptions", "Start the client after a successful update.")},
    {"--quiet",  QT_TRANSLATE_NOOP("CliOptions", "Print no log lines and no progress; errors still go to standard error.")},
    {"--json",   QT_TRANSLATE_NOOP("CliOptions", "Print one JSON object per line on standard output: messages, errors, progress, download figures and the result.")},
    {"--help",   QT_TRANSLATE_NOOP("CliOptions", "Show this help and exit.")},
};
// clang-format on

} // namespace

CliOptions CliOptions::parse(const QStringList& arguments)
{
    CliOptions options;
    // value(0) gives an empty string for an empty list, so the first entry is present in any case
    // and the updater's arguments start at index 1.
    options.updaterArguments << arguments.value(0);
    int i = 1;
    for (; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--launch"))
            options.launch = true;
        else if (argument == QLatin1String("--quiet"))
            options.quiet = true;
        else if (argument == QLatin1String("--json"))
            options.json = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            options.help = true;
        else if (argument == QLatin1String("--")) {
            // Steps over the separator so that it is not handed on: "prog --json -- --quiet" sets
            // `json` and leaves "prog", "--quiet" for the updater.
            ++i;
            break;
        } else
            break;
    }
    // `i` is the first argument not consumed, or the list's size, for which mid() returns an empty
    // list. "prog --quiet 1 --json" sets only `quiet` and hands on "1", "--json".
    options.updaterArguments << arguments.mid(i);
    return options;
}

QString CliOptions::helpText(const QString& programName)
{
    QString text = QCoreApplication::translate(
                       "CliOptions",
                       "Usage: %1 [options] [--nouser] [update-type version]\n"
                       "\n"
                       "Brings the installation that holds this program up to date without a "
                       "window.\n"
                       "Without a version, the latest version of the configured channel is asked "
                       "of the version server; without any argument, the argument file in the "
                       "temporary directory is read.\n"
                       "\n"
                       "Options (before the updater's arguments):\n")
                       .arg(programName);
    // The negative width pads on the right, so the descriptions line up: "--json" gets three
    // spaces to fill nine columns.
    for (const OptionText& option : optionTexts)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(option.name), -9)
                    .arg(QCoreApplication::translate("CliOptions", option.description));
    text += QCoreApplication::translate("CliOptions",
                                        "\n"
                                        "Exit codes: 0 updated, 1 configuration error, 2 update "
                                        "engine error, 3 update cancelled or failed.\n");
    return text;
}
