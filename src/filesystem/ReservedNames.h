#pragma once

#include <QString>
#include <QStringList>

// The names the updater keeps for itself, in one place.
//
// In the installation root: its settings and session record, the mirror
// list, the installation's journal and lock, and the settings writer's own
// lock and temporary files. No release may install or remove anything
// under them: an installed update.ini would replace the user's settings, a
// removed journal the record that undoes an interrupted installation.
//
// In the temporary directory: the session directories, and in each of them
// the product ini and its signature and the patches' work directory,
// beside the fetched files that are kept there under their keys (and, from
// an earlier version of the updater, the journal).
//
// Names are compared as the client's disk compares them, ignoring letter
// case and Unicode normalization (folded()).
class ReservedNames
{
public:
    ReservedNames() = delete;

    // Functions rather than constants, so that other constants may be
    // made from them whatever the order of initialization.
    static QString settingsFile() { return QStringLiteral("update.ini"); }
    static QString mirrorListFile() { return QStringLiteral("mirrors.ini"); }
    static QString journalFile() { return QStringLiteral(".install-journal"); }
    static QString lockFile() { return QStringLiteral(".update.lock"); }

    // The session directories' names: this prefix and a number.
    static QString sessionDirPrefix() { return QStringLiteral("voxharbor_temp_"); }
    // The private, short-lived directory of a check (update-cli --check),
    // which is no session and is never resumed.
    static QString checkDirPrefix() { return QStringLiteral("voxharbor_check_"); }
    // The product ini of an update type, and the signature of any file.
    static QString productIni(const QString& updateType)
    {
        return updateType + QStringLiteral(".ini");
    }
    static QString signatureOf(const QString& name) { return name + QStringLiteral(".sig"); }
    // The directory in a session directory where patches are fetched and
    // applied.
    static QString patchWorkDir() { return QStringLiteral(".patching"); }
    // What a session directory holds besides the fetched files: the names
    // no fetched file may take there.
    static QStringList sessionFiles(const QString& updateType);

    // Whether `relativePath` (below the root, "/"-separated, no "." or
    // ".." components) is one of the reserved names or lies below one.
    static bool isReservedInRoot(const QString& relativePath);
    // The reserved names, for messages.
    static QStringList namesInRoot();

    // A name as a case-insensitive disk compares it: decomposed, case
    // folded, decomposed again (folding can make characters that decompose
    // further).
    static QString folded(const QString& name);
};
