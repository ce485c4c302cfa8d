#include "ConfigLineScan.h"

#include <QRegularExpression>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

const QStringList* knownKeys(const ConfigLineScan::Layout& layout, const QString& group)
{
    for (const auto& entry : layout)
        if (entry.first == group)
            return &entry.second;
    return nullptr;
}

} // namespace

std::optional<ConfigLineScan> ConfigLineScan::scan(const QByteArray& content, const Layout& layout,
                                                   Problem* problem)
{
    ConfigLineScan scan;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = QString::fromUtf8(content).split(lineEnd);
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = scan.checkLine(lines[i].trimmed(), i + 1, layout);
        if (!text.isEmpty()) {
            *problem = Problem{i + 1, text};
            return std::nullopt;
        }
    }
    return scan;
}

int ConfigLineScan::keyLine(const QString& group, const QString& key) const
{
    return keyLines.value(group + QLatin1Char('/') + key);
}

QString ConfigLineScan::checkLine(const QString& line, int number, const Layout& layout)
{
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
        return {};
    // The reader joins such a line to the next one.
    if (line.endsWith(QLatin1Char('\\')))
        return QStringLiteral("the line ends with a backslash, which would join it to the next "
                              "line");
    if (line.startsWith(QLatin1Char('[')))
        return checkGroupLine(line, number, layout);
    return checkKeyLine(line, number, layout);
}

QString ConfigLineScan::checkGroupLine(const QString& line, int number, const Layout& layout)
{
    if (!line.endsWith(QLatin1Char(']')))
        return QStringLiteral("%1 lacks the closing \"]\"").arg(quoted(line));
    group = line.mid(1, line.size() - 2).trimmed();
    // Checked here and not from what the reader makes of the file: the
    // reader lists no group that holds no key.
    if (!knownKeys(layout, group)) {
        QStringList names;
        for (const auto& entry : layout)
            names.append(QStringLiteral("[%1]").arg(entry.first));
        return QStringLiteral("unknown group [%1] (known groups: %2)")
            .arg(group, names.join(QStringLiteral(", ")));
    }
    if (groupLines.contains(group))
        return QStringLiteral("group [%1] appears again (first on line %2)")
            .arg(group)
            .arg(groupLines.value(group));
    groupLines.insert(group, number);
    return {};
}

QString ConfigLineScan::checkKeyLine(const QString& line, int number, const Layout& layout)
{
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return QStringLiteral("no \"=\" in %1%2")
            .arg(quoted(line), line.startsWith(QLatin1Char('#'))
                                   ? QStringLiteral(" (comments start with \";\")")
                                   : QString());
    const QString key = line.left(equals).trimmed();
    // The reader takes "a/b" (and "a\b") for key b of a nested group a.
    if (key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')))
        return QStringLiteral("nested key %1; keys are plain names").arg(quoted(key));
    const QStringList* known = knownKeys(layout, group);
    if (!known || !known->contains(key))
        return QStringLiteral("unknown key %1 %2 (known keys: %3)")
            .arg(quoted(key),
                 group.isEmpty() ? QStringLiteral("outside any group")
                                 : QStringLiteral("in [%1]").arg(group),
                 known ? known->join(QStringLiteral(", ")) : QStringLiteral("none"));
    const QString name = group + QLatin1Char('/') + key;
    if (keyLines.contains(name))
        return QStringLiteral("key %1 is given twice in [%2] (first on line %3)")
            .arg(quoted(key), group)
            .arg(keyLines.value(name));
    keyLines.insert(name, number);
    // The reader decodes a value, or a piece of a list, that starts with "@"
    // as a stored object, whatever bytes it holds.
    for (const QString& piece : line.mid(equals + 1).split(QLatin1Char(','))) {
        QString start = piece.trimmed();
        while (start.startsWith(QLatin1Char('"')))
            start = start.mid(1).trimmed();
        if (start.startsWith(QLatin1Char('@')))
            return QStringLiteral("the value of %1 starts with \"@\", which the INI reader takes "
                                  "for a stored object")
                .arg(quoted(key));
    }
    return {};
}
