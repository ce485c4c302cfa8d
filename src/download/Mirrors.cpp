#include "download/Mirrors.h"

#include "app/IniStoredObjects.h"
#include "tasks/ErrorCode.h"

#include "app/DecimalNumber.h"

#include <QFile>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <climits>
#include <cstdlib>

Mirrors::Mirrors(QObject* parent)
    : QObject(parent)
{}

QString Mirrors::versionUrl(QString url, int version)
{
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url + QString::number(version);
}

bool Mirrors::holdsStoredObjects(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && IniStoredObjects::firstLine(file.readAll()) != 0;
}

bool Mirrors::initDefault(const QString& path, int version)
{
    // Read as a file that lists no mirror.
    if (holdsStoredObjects(path))
        return true;
    QSettings settings(path, QSettings::IniFormat);
    const int size = settings.beginReadArray(QStringLiteral("mirrors"));
    for (const int entry : writtenArrayEntries(settings, size)) {
        settings.setArrayIndex(entry - 1);
        FTPSiteAccessData mirror;
        // Never a null name: a null name is what a download passes when it
        // holds no mirror, and it must not match a mirror listed without one.
        mirror.name = settings.value(QStringLiteral("mirror")).toString();
        if (mirror.name.isNull())
            mirror.name = QLatin1String("");
        mirrorList.append(mirror);
    }
    settings.endArray();
    setDefaults(settings, version);
    return true;
}

// The entry numbers from 1 to size that have any key in the current array,
// in ascending order. A number without a key of its own is no entry: taking
// the size at its word, or filling the gap below one high entry number,
// would let a single damaged number make millions of mirrors that name no
// server.
QList<int> Mirrors::writtenArrayEntries(QSettings& settings, int size)
{
    QSet<int> written;
    for (const QString& key : settings.allKeys()) {
        // Only the plain form names an entry: "01/mirror" is not entry 1.
        const QString number = key.section(QLatin1Char('/'), 0, 0);
        bool ok = false;
        const int entry = number.toInt(&ok);
        if (ok && entry >= 1 && entry <= size && number == QString::number(entry))
            written.insert(entry);
    }
    QList<int> entries(written.cbegin(), written.cend());
    std::sort(entries.begin(), entries.end());
    return entries;
}

void Mirrors::setDefaults(QSettings& settings, int version)
{
    for (FTPSiteAccessData& mirror : mirrorList) {
        settings.beginGroup(mirror.name);
        const QString url = settings.value(QStringLiteral("url")).toString();
        const QString scheme = url.left(8).toUpper();
        if (scheme.startsWith(QLatin1String("HTTP://")) || scheme == QLatin1String("HTTPS://"))
            mirror.maxUseCount = HttpSlots;
        mirror.url = versionUrl(url, version);
        const uint retries =
            DecimalNumber::toUInt(settings.value(QStringLiteral("retries")).toString()).value_or(0);
        mirror.retries = retries > 0 ? int(qMin<uint>(retries, INT_MAX)) : DefaultRetries;
        settings.endGroup();
    }
}

bool Mirrors::initAlpha(const QString& path, int version)
{
    QSettings settings(path, QSettings::IniFormat);
    const QString alpha = holdsStoredObjects(path)
                              ? QString()
                              : settings.value(QStringLiteral("Channel/alpha")).toString();
    if (alpha.isEmpty()) {
        emit fatalError(tr("alpha parameter in channel section in update ini file not found"),
                        ErrorCode::settings());
        return false;
    }
    FTPSiteAccessData mirror;
    mirror.name = QStringLiteral("Alpha Channel");
    mirror.url = versionUrl(alpha, version);
    mirrorList.append(mirror);
    return true;
}

QString Mirrors::noMirrorsText()
{
    return tr("There are no (more) known working mirrors available");
}

int Mirrors::getMirrorPreferring(const QString& preferred, FTPSiteAccessData& out)
{
    const int index = getMirrorIndex(preferred);
    if (index < 0)
        return getRandomMirror(out);
    FTPSiteAccessData& mirror = mirrorList[index];
    int slotsTotal = 0, used = 0;
    calcUseStats(slotsTotal, used);
    if (mirror.useCount >= mirror.maxUseCount || atTransferLimit(used))
        return getRandomMirror(out);
    take(mirror, out);
    return MirrorFound;
}

void Mirrors::take(FTPSiteAccessData& mirror, FTPSiteAccessData& out)
{
    ++mirror.useCount;
    if (!usedMirrors.contains(mirror.name))
        usedMirrors.append(mirror.name);
    out = mirror;
}

int Mirrors::getRandomMirror(FTPSiteAccessData& out)
{
    if (mirrorList.isEmpty()) {
        if (!noMirrorsReported) {
            emit message(noMirrorsText());
            noMirrorsReported = true;
        }
        return NoMirrors;
    }
    int slotsTotal = 0, used = 0;
    calcUseStats(slotsTotal, used);
    if (used >= slotsTotal || atTransferLimit(used))
        return AllMirrorsBusy;

    int r = std::rand() % (slotsTotal - used);
    for (FTPSiteAccessData& mirror : mirrorList) {
        r -= mirror.maxUseCount - mirror.useCount;
        if (r < 0) {
            take(mirror, out);
            return MirrorFound;
        }
    }
    return NoMirrors;
}

void Mirrors::calcUseStats(int& slotsTotal, int& used) const
{
    slotsTotal = 0;
    used = 0;
    for (const FTPSiteAccessData& mirror : mirrorList) {
        slotsTotal += mirror.maxUseCount;
        used += mirror.useCount;
    }
}

bool Mirrors::atTransferLimit(int used) const
{
    return transferLimit > 0 && used >= transferLimit;
}

int Mirrors::getMirrorIndex(const QString& name) const
{
    if (name.isNull())
        return -1;
    for (int i = 0; i < mirrorList.size(); ++i)
        if (mirrorList.at(i).name == name)
            return i;
    return -1;
}

void Mirrors::releaseMirror(const QString& name)
{
    const int index = getMirrorIndex(name);
    if (index >= 0) {
        --mirrorList[index].useCount;
        emit availabilityChanged();
        return;
    }
    const auto gone = leaving.find(name);
    if (gone == leaving.end() || --gone->transfers > 0)
        return;
    const QString url = gone->url;
    leaving.erase(gone);
    emit mirrorRetired(url);
}

void Mirrors::removeAt(int index)
{
    const FTPSiteAccessData mirror = mirrorList.takeAt(index);
    removedMirrors.append(mirror.name);
    emit availabilityChanged();
    if (mirror.useCount > 0)
        leaving.insert(mirror.name, Leaving{mirror.url, mirror.useCount});
    else
        emit mirrorRetired(mirror.url);
}

int Mirrors::addMirrorError(const QString& name)
{
    const int index = getMirrorIndex(name);
    if (index < 0)
        return -1;
    FTPSiteAccessData& mirror = mirrorList[index];
    ++mirror.errorCount;
    if (mirror.errorCount > mirror.retries) {
        emit message(tr("Mirror %1 failed too many times, removing").arg(mirror.name));
        removeAt(index);
    }
    return index;
}

int Mirrors::removeMirror(const QString& name)
{
    const int index = getMirrorIndex(name);
    if (index >= 0)
        removeAt(index);
    return index;
}
