#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The lines of update-server's INI file, checked one by one before the INI
// reader sees them, so that every refusal can name its line and nothing the
// reader would take silently gets through: unknown groups (empty ones too)
// and keys, keys or groups given twice, lines without "=", nested keys,
// lines joined by a trailing backslash and values the reader would decode as
// stored objects. Lines end at "\n", "\r\n" or a lone "\r", as the reader
// ends them.
class ConfigLineScan
{
public:
    // The groups a file may hold, in the order messages list them, each with
    // the keys it may hold.
    using Layout = QList<QPair<QString, QStringList>>;

    struct Problem
    {
        int line = 0; // 0: the file as a whole
        QString text;
    };

    static std::optional<ConfigLineScan> scan(const QByteArray& content, const Layout& layout,
                                              Problem* problem);

    bool hasGroup(const QString& group) const { return groupLines.contains(group); }
    // The line a group or entry is on; 0 when the file does not hold it.
    int groupLine(const QString& group) const { return groupLines.value(group); }
    int keyLine(const QString& group, const QString& key) const;

private:
    ConfigLineScan() = default;

    // Returns an empty text when the line is fine; records its group or key.
    QString checkLine(const QString& line, int number, const Layout& layout);
    QString checkGroupLine(const QString& line, int number, const Layout& layout);
    QString checkKeyLine(const QString& line, int number, const Layout& layout);

    QHash<QString, int> groupLines;
    QHash<QString, int> keyLines; // by "group/key"
    QString group;
};
