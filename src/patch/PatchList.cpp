#include "PatchList.h"

#include "plan/RelativePathCheck.h"

#include <QRegularExpression>
#include <QStringConverter>

#include <algorithm>

namespace {

constexpr QChar Separator = QLatin1Char('\t');
constexpr int FieldCount = 7;
// Larger sizes are no file the updater fetches; fewer digits also keep
// the number from overflowing.
constexpr qsizetype MostSizeDigits = 15;

bool readSize(const QString& text, quint64* size)
{
    static const QRegularExpression decimal(QStringLiteral("^(0|[1-9][0-9]*)$"));
    if (text.size() > MostSizeDigits || !decimal.match(text).hasMatch())
        return false;
    *size = text.toULongLong();
    return true;
}

QString nameProblem(const QString& target)
{
    const qsizetype slash = target.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral("'%1' is no SECTION/PATH").arg(RelativePathCheck::printable(target));
    RelativePathCheck::Problem problem = RelativePathCheck::checkSectionName(target.left(slash));
    if (problem == RelativePathCheck::Acceptable)
        problem = RelativePathCheck::checkPath(target.mid(slash + 1));
    if (problem == RelativePathCheck::Acceptable)
        return QString();
    return QStringLiteral("the name '%1' is refused: %2")
        .arg(RelativePathCheck::printable(target), RelativePathCheck::describe(problem));
}

} // namespace

bool PatchList::Entry::operator<(const Entry& other) const
{
    if (target != other.target)
        return target < other.target;
    return baseMd5 < other.baseMd5;
}

QString PatchList::patchPath(const QString& baseMd5, const QString& resultMd5)
{
    return patchDir() + QLatin1Char('/') + baseMd5 + QLatin1Char('-') + resultMd5 +
           QStringLiteral(".zst");
}

bool PatchList::isMd5(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(text).hasMatch();
}

QByteArray PatchList::format(QList<Entry> entries)
{
    std::sort(entries.begin(), entries.end());
    QByteArray text = header() + '\n';
    for (const Entry& e : std::as_const(entries)) {
        const QStringList fields{e.target,
                                 e.baseMd5,
                                 QString::number(e.baseSize),
                                 e.patchMd5,
                                 QString::number(e.patchSize),
                                 e.resultMd5,
                                 QString::number(e.resultSize)};
        text += fields.join(Separator).toUtf8() + '\n';
    }
    return text;
}

QString PatchList::lineProblem(const QString& line, Entry* entry)
{
    const QStringList fields = line.split(Separator);
    if (fields.size() != FieldCount)
        return QStringLiteral("%1 fields where a patch has %2").arg(fields.size()).arg(FieldCount);
    const QString refused = nameProblem(fields[0]);
    if (!refused.isEmpty())
        return refused;
    entry->target = fields[0];
    const struct
    {
        const QString& text;
        QString* md5;
        const char* what;
    } digests[] = {{fields[1], &entry->baseMd5, "base"},
                   {fields[3], &entry->patchMd5, "patch"},
                   {fields[5], &entry->resultMd5, "result"}};
    for (const auto& digest : digests) {
        if (!isMd5(digest.text))
            return QStringLiteral("the %1 MD5 is not 32 lower-case hex digits")
                .arg(QLatin1String(digest.what));
        *digest.md5 = digest.text;
    }
    const struct
    {
        const QString& text;
        quint64* size;
        const char* what;
    } sizes[] = {{fields[2], &entry->baseSize, "base"},
                 {fields[4], &entry->patchSize, "patch"},
                 {fields[6], &entry->resultSize, "result"}};
    for (const auto& size : sizes)
        if (!readSize(size.text, size.size))
            return QStringLiteral("the %1 size is not a decimal number without sign or leading "
                                  "zeros")
                .arg(QLatin1String(size.what));
    return QString();
}

bool PatchList::parse(const QByteArray& text, QList<Entry>* entries, QString* problem)
{
    entries->clear();
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(text);
    if (decoder.hasError()) {
        *problem = QStringLiteral("it is not UTF-8 text");
        return false;
    }
    if (!decoded.endsWith(QLatin1Char('\n'))) {
        *problem = QStringLiteral("its last line does not end with a line feed");
        return false;
    }
    const QStringList lines = decoded.chopped(1).split(QLatin1Char('\n'));
    if (lines.first() != QString::fromLatin1(header())) {
        *problem = QStringLiteral("line 1: not '%1'").arg(QString::fromLatin1(header()));
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        Entry entry;
        QString refused =
            lines[i].isEmpty() ? QStringLiteral("an empty line") : lineProblem(lines[i], &entry);
        if (refused.isEmpty() && !entries->isEmpty() && !(entries->last() < entry))
            refused = QStringLiteral("out of order (sorted by SECTION/PATH, then base MD5, each "
                                     "pair once)");
        if (!refused.isEmpty()) {
            *problem = QStringLiteral("line %1: %2").arg(i + 1).arg(refused);
            entries->clear();
            return false;
        }
        *entries << entry;
    }
    return true;
}
