/*
 * Writes a small ini file into the fixture's own temporary directory, loads the mirror list from
 * it, and looks up the counters of single mirrors by name.
 */
#include "MirrorListFixture.h"

#include <QFile>
#include <QTest>

MirrorListFixture::MirrorListFixture(const QList<Entry>& entries, int version)
{
    // Follows the array layout of QSettings: a size, then entries numbered from 1, as in
    // "1\mirror=name". Each name then has a section of its own with its URL and retries.
    QByteArray ini = "[mirrors]\nsize=" + QByteArray::number(entries.size()) + "\n";
    for (int i = 0; i < entries.size(); ++i)
        ini += QByteArray::number(i + 1) + "\\mirror=" + entries[i].name.toUtf8() + "\n";
    for (const Entry& e : entries)
        ini += "[" + e.name.toUtf8() + "]\nurl=" + e.url.toUtf8() +
               "\nretries=" + QByteArray::number(e.retries) + "\n";
    QFile file(dir.filePath("mirrors.ini"));
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        QTest::qFail("cannot write mirrors.ini", __FILE__, __LINE__);
    // Closing flushes the buffered bytes, so that the list is read from a complete file.
    file.close();
    mirrors.initDefault(file.fileName(), version);
}

std::unique_ptr<MirrorListFixture> MirrorListFixture::alpha(const QString& url, int version)
{
    // The default constructor is private, which std::make_unique could not call.
    std::unique_ptr<MirrorListFixture> list(new MirrorListFixture);
    const QByteArray ini = "[Channel]\nalpha=" + url.toUtf8() + "\n";
    QFile file(list->dir.filePath("update.ini"));
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        QTest::qFail("cannot write update.ini", __FILE__, __LINE__);
    file.close();
    if (!list->mirrors.initAlpha(file.fileName(), version))
        QTest::qFail("the alpha mirror was not made", __FILE__, __LINE__);
    return list;
}

int MirrorListFixture::useCount(const QString& name) const
{
    const int i = mirrors.getMirrorIndex(name);
    return i < 0 ? -1 : mirrors.getMirrorList().at(i).useCount;
}

int MirrorListFixture::errorCount(const QString& name) const
{
    const int i = mirrors.getMirrorIndex(name);
    return i < 0 ? -1 : mirrors.getMirrorList().at(i).errorCount;
}
