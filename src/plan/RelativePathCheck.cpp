/*
 * Classifies names by a fixed sequence of tests that stops at the first failure, so a name with
 * several faults reports only the earliest one. The section and delete variants wrap checkPath(),
 * one adding a test to its verdict, the other trimming its input. A verdict or a refused name is
 * then turned into text by the last two functions. No state is kept between calls.
 */
#include "plan/RelativePathCheck.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Covers U+0000 to U+001F and U+007F to U+009F, so two hexadecimal digits are enough for each in
// printable().
bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

} // namespace

RelativePathCheck::Problem RelativePathCheck::checkPath(const QString& path)
{
    if (path.isEmpty())
        return Empty;
    // The text checks come first: a NUL would cut the name short at the
    // system call, whatever its components look like.
    for (const QChar c : path)
        if (isControl(c))
            return ControlCharacter;
    if (!path.isValidUtf16())
        return BrokenText;
    if (path.contains(QLatin1Char('\\')))
        return Backslash;
    // Tested before the split, which would report "/a" as an empty component instead.
    if (path.startsWith(QLatin1Char('/')))
        return LeadingSlash;
    // The split keeps empty parts: "a//b" gives "a", "", "b" and "a/" gives "a", "", so both are
    // refused below.
    const QStringList components = path.split(QLatin1Char('/'));
    for (const QString& component : components) {
        if (component.isEmpty())
            return EmptyComponent;
        // Whole components are compared, so "..a" and "a.b" pass.
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            return DotComponent;
    }
    return Acceptable;
}

RelativePathCheck::Problem RelativePathCheck::checkSectionName(const QString& name)
{
    const Problem problem = checkPath(name);
    // A problem found by checkPath() wins: "a//b" reports EmptyComponent, while "a/b" reports
    // SlashInSectionName.
    if (problem == Acceptable && name.contains(QLatin1Char('/')))
        return SlashInSectionName;
    return problem;
}

RelativePathCheck::Problem RelativePathCheck::checkDeletePath(const QString& path)
{
    const QLatin1String parent("../");
    // One prefix at most is removed: "../a" is checked as "a", "../../a" as "../a" and refused for
    // its dots, and "../" alone as an empty name.
    return checkPath(path.startsWith(parent) ? path.mid(parent.size()) : path);
}

QString RelativePathCheck::describe(Problem problem)
{
    const char* text = "";
    switch (problem) {
    case Acceptable:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "acceptable");
        break;
    case Empty:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name is empty");
        break;
    case LeadingSlash:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name starts with \"/\"");
        break;
    case EmptyComponent:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name has an empty component");
        break;
    case DotComponent:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name has a \".\" or \"..\" component");
        break;
    case Backslash:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name holds a backslash");
        break;
    case ControlCharacter:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name holds a control character");
        break;
    case BrokenText:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "the name is not valid text");
        break;
    case SlashInSectionName:
        text = QT_TRANSLATE_NOOP("RelativePathCheck", "a section name cannot hold \"/\"");
        break;
    }
    // The context must equal the one in the marks above, or no translation is found and the
    // English text is returned.
    return QCoreApplication::translate("RelativePathCheck", text);
}

QString RelativePathCheck::printable(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // The loop meets each half of a pair separately, so a high half looks ahead and a low half
        // looks back.
        const bool pairedSurrogate =
            (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) ||
            (c.isLowSurrogate() && i > 0 && name.at(i - 1).isHighSurrogate());
        // Doubling keeps the output unambiguous: a line feed prints as \x0a, the four typed
        // characters \x0a as \\x0a.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (isControl(c)) // C0, DEL and C1: all below 0x100
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c.isSurrogate() && !pairedSurrogate)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
