#include "cli/CliOptions.h"

#include "engine/SupportLog.h"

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
    {"--check",  QT_TRANSLATE_NOOP("CliOptions", "Only check: fetch and verify the product ini, build the plan and print what an update would download, install and delete; change nothing. Exit code 0 when up to date, 4 when an update is available.")},
    {"--version", QT_TRANSLATE_NOOP("CliOptions", "Show the updater's version and exit.")},
    {"--help",   QT_TRANSLATE_NOOP("CliOptions", "Show this help and exit.")},
};
// clang-format on

} // namespace

CliOptions CliOptions::parse(const QStringList& arguments)
{
    CliOptions options;
    QStringList positional;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool looksLikeOption = argument.startsWith(QLatin1Char('-')) && argument.size() > 1 &&
                                     !argument.at(1).isDigit();
        if (optionsEnded || !looksLikeOption || argument == QLatin1String("--nouser"))
            positional << argument;
        else if (argument == QLatin1String("--"))
            optionsEnded = true;
        else if (argument == QLatin1String("--launch"))
            options.launch = true;
        else if (argument == QLatin1String("--quiet"))
            options.quiet = true;
        else if (argument == QLatin1String("--json"))
            options.json = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            options.help = true;
        else if (argument == QLatin1String("--version"))
            options.version = true;
        else if (argument == QLatin1String("--check"))
            options.check = true;
        else if (options.usageError.isEmpty())
            options.usageError =
                QCoreApplication::translate("CliOptions", "unknown option '%1'").arg(argument);
    }
    if (options.usageError.isEmpty())
        options.usageError = checkUpdaterArguments(positional);
    options.updaterArguments << arguments.value(0) << positional;
    return options;
}

QString CliOptions::checkUpdaterArguments(const QStringList& positional)
{
    const bool noUser = !positional.isEmpty() && positional.first() == QLatin1String("--nouser");
    const QStringList rest = positional.mid(noUser ? 1 : 0);
    if (rest.contains(QLatin1String("--nouser")))
        return QCoreApplication::translate("CliOptions", "--nouser must come before the update "
                                                         "type and version");
    if (rest.size() == 1)
        return QCoreApplication::translate("CliOptions", "the update type '%1' needs a version")
            .arg(rest.first());
    if (rest.size() > 2)
        return QCoreApplication::translate("CliOptions",
                                           "too many arguments: '%1'; expected [--nouser] "
                                           "[update-type version]")
            .arg(rest.mid(2).join(QLatin1Char(' ')));
    return QString();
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
                       "Options (anywhere before a \"--\"):\n")
                       .arg(programName);
    for (const OptionText& option : optionTexts)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(option.name), -10)
                    .arg(QCoreApplication::translate("CliOptions", option.description));
    text += QCoreApplication::translate("CliOptions",
                                        "\n"
                                        "Exit codes: 0 updated or up to date, 1 configuration or "
                                        "usage error, 2 update engine error, 3 update cancelled "
                                        "or failed, 4 an update is available (--check).\n");
    text += QCoreApplication::translate("CliOptions",
                                        "\nEvery run's log, for support, is appended to %1 "
                                        "(kept below about 2 MB).\n")
                .arg(SupportLog::path());
    return text;
}

QString CliOptions::versionText(const QString& programName)
{
    return QStringLiteral("%1 %2\n").arg(programName, QStringLiteral(UPDATER_VERSION));
}
