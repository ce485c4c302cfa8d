#include "plan/ProductIniLayout.h"

namespace {

// The reader's character classes: blanks skipped at the start of a line,
// and the characters that end a plain run within one.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

struct Line
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equalsPos = -1; // the first "=" outside quotes, -1 for none
};

// One logical line from `pos` on, as the reader cuts it: leading blanks and
// comment lines skipped, a backslash escaping the next byte (a line break
// included), a line break inside double quotes kept in the line, a ";"
// outside quotes ending it. False when nothing is left.
bool readLine(const QByteArray& data, qsizetype& pos, Line& line)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    line.equalsPos = -1;
    line.start = pos;
    while (line.start < size && isSpace(data.at(line.start)))
        ++line.start;

    qsizetype i = line.start;
    bool ended = false;
    while (i < size && !ended) {
        char ch = data.at(i);
        while (!isSpecial(ch) && ++i < size)
            ch = data.at(i);
        if (i == size)
            break;
        ++i;
        if (ch == '=') {
            if (!inQuotes && line.equalsPos == -1)
                line.equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == line.start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                line.start = i;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        }
    }
    pos = i;
    line.length = i - line.start;
    return line.length > 0;
}

// The reader's unescaping of section names and keys: the bytes as UTF-8
// (a leading byte order mark dropped),
// then a backslash for "/", %XX and %UXXXX for the code unit they give in
// hexadecimal, and everything else as it stands.
QString unescapedKey(const QByteArray& raw)
{
    const QString decoded = QString::fromUtf8(raw);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype firstDigit = i + 1;
        qsizetype digits = 2;
        if (decoded.at(i + 1) == QLatin1Char('U')) {
            ++firstDigit;
            digits = 4;
        }
        bool ok = false;
        const ushort unit = firstDigit + digits > size
                                ? 0
                                : QStringView(decoded).mid(firstDigit, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(unit);
        i = firstDigit + digits;
    }
    return result;
}

} // namespace

QString ProductIniLayout::Key::fullKey() const
{
    return topLevel ? name : section + QLatin1Char('/') + name;
}

ProductIniLayout ProductIniLayout::scan(const QByteArray& data)
{
    // Like the reader: the headers are found first (past a UTF-8 byte order
    // mark), then the keys of each stretch between them are read from the
    // stretch's own start; the top stretch starts before the mark, which
    // the UTF-8 decoding of its first key then drops.
    const bool hasBom = data.startsWith("\xef\xbb\xbf");
    ProductIniLayout layout;
    QString section;
    bool topLevel = true;
    qsizetype stretchStart = 0;
    qsizetype pos = hasBom ? 3 : 0;
    Line line;
    while (readLine(data, pos, line)) {
        if (data.at(line.start) != '[')
            continue;
        layout.readKeys(data.mid(stretchStart, line.start - stretchStart), section, topLevel);
        const QByteArray text = data.mid(line.start, line.length);
        const qsizetype close = text.indexOf(']');
        const QByteArray name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
        // "[General]" is the reader's name for the top level; a section
        // really called so is written "[%General]".
        topLevel = name.compare("general", Qt::CaseInsensitive) == 0;
        if (topLevel)
            section.clear();
        else if (name.compare("%general", Qt::CaseInsensitive) == 0)
            section = QString::fromLatin1(name.mid(1));
        else
            section = unescapedKey(name);
        stretchStart = pos;
    }
    layout.readKeys(data.mid(stretchStart), section, topLevel);
    return layout;
}

void ProductIniLayout::readKeys(const QByteArray& stretch, const QString& section, bool topLevel)
{
    qsizetype pos = 0;
    Line line;
    while (readLine(stretch, pos, line)) {
        // Lines without "=" (comments, junk) hold no key.
        if (line.equalsPos < 0)
            continue;
        Key key;
        key.section = section;
        key.topLevel = topLevel;
        key.name = unescapedKey(stretch.mid(line.start, line.equalsPos - line.start).trimmed());
        keys.append(key);
    }
}

QSet<QString> ProductIniLayout::readerKeys() const
{
    QSet<QString> result;
    for (const Key& key : keys)
        result.insert(key.fullKey());
    return result;
}

QSet<QString> ProductIniLayout::topLevelKeys() const
{
    QSet<QString> result;
    for (const Key& key : keys)
        if (key.topLevel)
            result.insert(key.fullKey());
    return result;
}
