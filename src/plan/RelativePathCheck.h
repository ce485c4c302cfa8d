#pragma once

#include <QString>

// Decides whether a name taken from a product ini may be joined to a base
// directory: the installation root, the session directory or a version
// directory on a mirror. Signed metadata is still outside input, so every
// name is checked here, once, before it becomes a path.
//
// An acceptable relative path consists of one or more components separated
// by single "/" characters; no component is empty, "." or "..", and the
// name holds no backslash, no control character (NUL included) and no
// broken UTF-16. Such a name always stays below its base directory; the one
// way above the installation root is the "bin_macosx" rule of the plan
// records, which code adds after the check.
//
// A section name is a single such component: it is a directory on the
// mirrors. A path of the "delete" section may also start with one "../":
// the files of "bin_macosx" lie in the parent of the installation root, and
// removing one of them takes that prefix. It reaches no further than those
// files do.
class RelativePathCheck
{
public:
    enum Problem {
        Acceptable,
        Empty,
        LeadingSlash,
        EmptyComponent,
        DotComponent,
        Backslash,
        ControlCharacter,
        BrokenText,
        SlashInSectionName,
    };

    static Problem checkPath(const QString& path);
    static Problem checkSectionName(const QString& name);
    static Problem checkDeletePath(const QString& path);
    static bool isAcceptablePath(const QString& path) { return checkPath(path) == Acceptable; }

    // Why a name was refused, for the user (translated).
    static QString describe(Problem problem);
    // The name fit for a log line: control characters and broken UTF-16
    // are written as \xNN or \uNNNN, backslashes doubled.
    static QString printable(const QString& name);
};
