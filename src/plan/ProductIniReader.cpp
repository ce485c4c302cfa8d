#include "plan/ProductIniReader.h"

#include <limits>

#include <QSet>
#include <QStringDecoder>

#include <algorithm>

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
bool readLine(QByteArrayView data, qsizetype& pos, Line& line)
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
QString unescapedKey(QByteArrayView raw)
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

// Trailing blanks go, back to `limit`.
void chopTrailingBlanks(QString& text, qsizetype limit)
{
    qsizetype n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The reader's unescaping of a value: blanks after the "=" skipped, double
// quotes around pieces dropped (blanks kept inside them), C escapes
// (\n, \x41, \101 and the like; any other escaped byte dropped, an escaped
// line break too), commas outside quotes separating the pieces of a list,
// and each piece's trailing blanks dropped unless it was quoted. Plain runs
// are UTF-8, decoded by one decoder across the whole value (a sequence
// split by quotes still decodes). `pieceAt` is set when a piece, or the
// whole, starts with "@".
QString unescapedValue(QByteArrayView raw, bool* isList, bool* pieceAt)
{
    static const char escapeCodes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                          {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                          {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    QString text;
    text.reserve(raw.size());
    *isList = false;
    *pieceAt = false;
    bool inQuotes = false;
    bool pieceQuoted = false;
    const qsizetype size = raw.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < size && (raw.at(i) == ' ' || raw.at(i) == '\t'))
            ++i;
    };
    // A piece's trailing blanks go unless it was quoted.
    const auto endPiece = [&](qsizetype chopLimit) {
        if (!pieceQuoted)
            chopTrailingBlanks(text, chopLimit);
    };
    skipBlanks();
    qsizetype chopLimit = 0;
    // False when the value ends inside an escape: its last piece then keeps
    // its blanks.
    bool chopAtEnd = true;
    while (i < size) {
        const char c = raw.at(i);
        if (c == '\\') {
            if (++i >= size) {
                chopAtEnd = false;
                break;
            }
            const char escaped = raw.at(i++);
            const auto code = std::find_if(std::begin(escapeCodes), std::end(escapeCodes),
                                           [&](const char* e) { return e[0] == escaped; });
            const bool hex = escaped == 'x';
            if (code != std::end(escapeCodes)) {
                text += QLatin1Char((*code)[1]);
            } else if (hex && i >= size) {
                chopAtEnd = false;
                break;
            } else if ((hex && isHexDigit(raw.at(i))) || (escaped >= '0' && escaped <= '7')) {
                // Wraps at 16 bits, as the reader's code unit does.
                char16_t unit = hex ? 0 : char16_t(escaped - '0');
                while (i < size &&
                       (hex ? isHexDigit(raw.at(i)) : (raw.at(i) >= '0' && raw.at(i) <= '7'))) {
                    unit = char16_t(hex ? (unit << 4) + hexValue(raw.at(i))
                                        : (unit << 3) + (raw.at(i) - '0'));
                    ++i;
                }
                text += QChar(unit);
                if (i >= size) {
                    chopAtEnd = false;
                    break;
                }
            } else if (escaped == '\n' || escaped == '\r') {
                // An escaped line break, of any of the four kinds, is dropped.
                if (i < size && (raw.at(i) == '\n' || raw.at(i) == '\r') && raw.at(i) != escaped)
                    ++i;
            }
            // Any other escaped byte is dropped ("\x" without digits too).
            chopLimit = text.size();
            continue;
        }
        if (c == '"') {
            ++i;
            pieceQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = text.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            // A list: read as text it is empty, so its pieces are not kept.
            endPiece(chopLimit);
            *pieceAt = *pieceAt || text.startsWith(QLatin1Char('@'));
            *isList = true;
            text.clear();
            pieceQuoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        qsizetype j = i + 1;
        while (j < size && raw.at(j) != '\\' && raw.at(j) != '"' && raw.at(j) != ',')
            ++j;
        text += fromUtf8(raw.sliced(i, j - i));
        i = j;
    }
    if (chopAtEnd)
        endPiece(chopLimit);
    *pieceAt = *pieceAt || text.startsWith(QLatin1Char('@'));
    return text;
}

} // namespace

QString ProductIniReader::fullKey(const Entry& entry) const
{
    return entry.topLevel ? entry.name : section(entry) + QLatin1Char('/') + entry.name;
}

quint32 ProductIniReader::sectionNumber(const QString& name)
{
    if (name.isEmpty())
        return 0;
    const auto found = sectionNumbers.constFind(name);
    if (found != sectionNumbers.constEnd())
        return *found;
    const auto number = quint32(sections.size());
    sections.append(name);
    sectionNumbers.insert(name, number);
    return number;
}

ProductIniReader::ProductIniReader(const QByteArray& bytes)
    : data(bytes)
{
    if (quint64(data.size()) > std::numeric_limits<quint32>::max()) {
        data.clear();
        return;
    }
    // Like the settings reader: the headers are found first (past a UTF-8
    // byte order mark), then the keys of each stretch between them are read
    // from the stretch's own start; the top stretch starts before the mark,
    // which the UTF-8 decoding of its first key then drops.
    const QByteArrayView view(data);
    const bool hasBom = view.startsWith("\xef\xbb\xbf");
    QString section;
    bool topLevel = true;
    qsizetype stretchStart = 0;
    qsizetype pos = hasBom ? 3 : 0;
    Line line;
    while (readLine(view, pos, line)) {
        if (view.at(line.start) != '[')
            continue;
        readKeys(view.sliced(stretchStart, line.start - stretchStart), stretchStart,
                 sectionNumber(section), topLevel);
        const QByteArrayView text = view.sliced(line.start, line.length);
        const qsizetype close = text.indexOf(']');
        const QByteArrayView name =
            (close < 0 ? text.sliced(1) : text.sliced(1, close - 1)).trimmed();
        // "[General]" is the reader's name for the top level; a section
        // really called so is written "[%General]".
        topLevel = name.compare("general", Qt::CaseInsensitive) == 0;
        if (topLevel)
            section.clear();
        else if (name.compare("%general", Qt::CaseInsensitive) == 0)
            section = QString::fromLatin1(name.sliced(1));
        else
            section = unescapedKey(name);
        stretchStart = pos;
    }
    readKeys(view.sliced(stretchStart), stretchStart, sectionNumber(section), topLevel);
    listInReaderOrder();
}

void ProductIniReader::readKeys(QByteArrayView stretch, qsizetype offset, quint32 section,
                                bool topLevel)
{
    qsizetype pos = 0;
    Line line;
    while (readLine(stretch, pos, line)) {
        // Lines without "=" (comments, junk) hold no key.
        if (line.equalsPos < 0)
            continue;
        Entry entry;
        entry.sectionIndex = section;
        entry.topLevel = topLevel;
        entry.name =
            unescapedKey(stretch.sliced(line.start, line.equalsPos - line.start).trimmed());
        entry.valueStart = quint32(offset + line.equalsPos + 1);
        entry.valueLength = quint32(line.start + line.length - line.equalsPos - 1);
        written.append(entry);
    }
}

void ProductIniReader::listInReaderOrder()
{
    QList<qsizetype> order;
    for (qsizetype i = 0; i < written.size(); ++i)
        if (!written.at(i).topLevel)
            order.append(i);
    // Stable: of the lines of one key, the one written last ends its run.
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        const Entry& x = written.at(a);
        const Entry& y = written.at(b);
        return x.sectionIndex != y.sectionIndex ? section(x) < section(y) : x.name < y.name;
    });
    kept.fill(-1, written.size());
    for (qsizetype i = 0; i < order.size();) {
        qsizetype end = i + 1;
        const Entry& first = written.at(order.at(i));
        while (end < order.size() && written.at(order.at(end)).sectionIndex == first.sectionIndex &&
               written.at(order.at(end)).name == first.name)
            ++end;
        const qsizetype last = order.at(end - 1);
        for (qsizetype j = i; j < end; ++j)
            kept[order.at(j)] = last;
        listed.append(last);
        i = end;
    }
}

qsizetype ProductIniReader::keptLineOf(qsizetype i) const
{
    return kept.at(i) < 0 ? i : kept.at(i);
}

QString ProductIniReader::value(const Entry& entry, ValueKind* kind) const
{
    bool isList = false;
    bool pieceAt = false;
    QString text = unescapedValue(QByteArrayView(data).sliced(entry.valueStart, entry.valueLength),
                                  &isList, &pieceAt);
    if (kind)
        *kind = pieceAt ? StoredObject : isList ? List : Text;
    return isList ? QString() : text;
}

int ProductIniReader::lineOf(const Entry& entry) const
{
    // The key starts on the line of its "=" unless an escaped or quoted
    // line break lies between; counted up to the value, which is close.
    return int(QByteArrayView(data).first(entry.valueStart).count('\n')) + 1;
}

QStringList ProductIniReader::keysAtBothLevels() const
{
    QSet<QString> atTop;
    for (const Entry& entry : written)
        if (entry.topLevel)
            atTop.insert(entry.name);
    QStringList both;
    if (atTop.isEmpty())
        return both;
    for (const Entry& entry : written)
        if (!entry.topLevel && atTop.contains(fullKey(entry)))
            both.append(fullKey(entry));
    return both;
}
