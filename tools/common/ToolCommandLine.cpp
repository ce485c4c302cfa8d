#include "ToolCommandLine.h"

#include <QCoreApplication>

#include <cstdio>

ToolCommandLine::ToolCommandLine(const QString& tool, const QString& description)
    : tool(tool)
    , help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this text."))
{
    commandLine.setApplicationDescription(description);
    commandLine.addOption(help);
}

QString ToolCommandLine::helpText() const
{
    QString text = commandLine.helpText();
    // The parser names the program by the path it was started with.
    const QString started = QCoreApplication::arguments().value(0);
    text.replace(QStringLiteral("Usage: ") + started, QStringLiteral("Usage: ") + tool);
    return text;
}

int ToolCommandLine::usageError(const QString& problem) const
{
    const QString text = helpText();
    std::fprintf(stderr, "%s: %s\n%s\nTry '%s --help'.\n", qPrintable(tool), qPrintable(problem),
                 qPrintable(text.left(text.indexOf(QLatin1Char('\n')))), qPrintable(tool));
    return ExitUsage;
}

QString ToolCommandLine::singleValue(const QCommandLineParser& parser,
                                     const QCommandLineOption& option, QString* problem)
{
    const QStringList values = parser.values(option);
    if (values.size() > 1)
        *problem = QStringLiteral("--%1 is given %2 times; it takes one value")
                       .arg(option.names().last())
                       .arg(values.size());
    return parser.value(option);
}

int ToolCommandLine::parse(const QStringList& arguments)
{
    if (!commandLine.parse(arguments))
        return usageError(commandLine.errorText());
    if (commandLine.isSet(help)) {
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    }
    return -1;
}
