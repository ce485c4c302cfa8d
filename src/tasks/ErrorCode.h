#pragma once

#include <QString>

// The stable names of what goes wrong in an update run, untranslated, for
// scripts: update-cli's JSON lines carry them beside the translated texts,
// and the README lists them. A name, once published, never changes
// meaning; new ones may be added.
namespace ErrorCode {

// Before the run: the command line, the argument file, the settings.
inline QString usage()
{
    return QStringLiteral("usage");
}
inline QString locked()
{
    return QStringLiteral("locked");
}
inline QString arguments()
{
    return QStringLiteral("arguments");
}
inline QString settings()
{
    return QStringLiteral("settings");
}
inline QString sessionDirectory()
{
    return QStringLiteral("session-directory");
}
// The version server: no answer, no version for the channel, or one that
// is not a version.
inline QString versionQuery()
{
    return QStringLiteral("version-query");
}
inline QString noVersion()
{
    return QStringLiteral("no-version");
}
inline QString invalidVersion()
{
    return QStringLiteral("invalid-version");
}
// The run itself.
inline QString journal()
{
    return QStringLiteral("journal");
}
inline QString noMirror()
{
    return QStringLiteral("no-mirror");
}
inline QString badSignature()
{
    return QStringLiteral("bad-signature");
}
inline QString plan()
{
    return QStringLiteral("plan");
}
inline QString download()
{
    return QStringLiteral("download");
}
inline QString diskFull()
{
    return QStringLiteral("disk-full");
}
inline QString install()
{
    return QStringLiteral("install");
}
inline QString launch()
{
    return QStringLiteral("launch");
}
inline QString internal()
{
    return QStringLiteral("internal");
}
// A failure that gave no reason of its own.
inline QString failed()
{
    return QStringLiteral("failed");
}

} // namespace ErrorCode
