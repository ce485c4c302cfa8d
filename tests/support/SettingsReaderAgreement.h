#pragma once

#include "app/IniStoredObjects.h"
#include "plan/ProductIniReader.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

// Whether the product ini reader reads `data` as the INI settings reader
// does: the same keys, the keys of sections in the same order, the same
// value for each of them. Returns the first difference, empty when they
// agree. `path` is where the file is written for the settings reader; give
// a new name each time, since that reader keeps files it has read by name
// (or write it beforehand so that it is read afresh, and pass `write`
// false).
//
// Not compared: files with a value that either reader takes for a stored
// object (the settings reader would decode it, and the updater refuses such
// files before reading them); the order and values of sections the updater
// refuses by name (empty, or holding "/"); values of keys the settings
// reader cannot look up as listed (an empty component, a "/" at either
// end), or written both at the top level and in a section.
namespace settingsreader {

inline bool isLookedUpAsListed(const QString& key)
{
    return !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
           !key.contains(QLatin1String("//"));
}

inline QString difference(const QByteArray& data, const QString& path, bool write = true)
{
    if (IniStoredObjects::firstLine(data) != 0)
        return QString();
    const ProductIniReader ini(data);
    for (const ProductIniReader::Entry& entry : ini.getWritten()) {
        ProductIniReader::ValueKind kind = ProductIniReader::Text;
        ini.value(entry, &kind);
        if (kind == ProductIniReader::StoredObject)
            return QString();
    }
    QFile file(path);
    if (write && (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()))
        return QStringLiteral("cannot write ") + path;
    file.close();
    QSettings settings(path, QSettings::IniFormat);

    QSet<QString> top, inSections;
    bool sectionsPlain = true;
    for (const ProductIniReader::Entry& entry : ini.getWritten()) {
        (entry.topLevel ? top : inSections).insert(ini.fullKey(entry));
        if (!entry.topLevel &&
            (ini.section(entry).isEmpty() || ini.section(entry).contains(QLatin1Char('/'))))
            sectionsPlain = false;
    }
    const QStringList settingsKeys = settings.allKeys();
    if (QSet<QString>(settingsKeys.cbegin(), settingsKeys.cend()) != (top | inSections))
        return QStringLiteral("the keys differ: ") + settingsKeys.join(QLatin1Char('|'));
    if (!sectionsPlain)
        return QString();

    // The settings reader's order: groups by name, then their keys; the
    // keys it files under a group although they stand at the top level
    // are no keys of a section.
    QStringList expected;
    for (const QString& group : settings.childGroups()) {
        settings.beginGroup(group);
        for (const QString& key : settings.allKeys()) {
            const QString full = group + QLatin1Char('/') + key;
            if (inSections.contains(full))
                expected << full;
        }
        settings.endGroup();
    }
    QStringList listed;
    for (qsizetype i = 0; i < ini.getListed().size(); ++i)
        listed << ini.fullKey(ini.listedAt(i));
    if (listed != expected)
        return QStringLiteral("the order differs: ") + listed.join(QLatin1Char('|')) +
               QStringLiteral(" against ") + expected.join(QLatin1Char('|'));

    for (qsizetype i = 0; i < ini.getListed().size(); ++i) {
        const QString full = ini.fullKey(ini.listedAt(i));
        if (!isLookedUpAsListed(full) || top.contains(full))
            continue;
        const QString ours = ini.value(ini.listedAt(i));
        const QString theirs = settings.value(full).toString();
        if (ours != theirs)
            return QStringLiteral("the value of %1 differs: \"%2\" against \"%3\"")
                .arg(full, ours, theirs);
    }
    return QString();
}

} // namespace settingsreader
