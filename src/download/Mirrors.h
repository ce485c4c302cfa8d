#pragma once

#include "download/FTPSiteAccessData.h"

#include <QHash>
#include <QList>
#include <QObject>

class QSettings;

// The run's list of download mirrors. Each download takes a slot on a mirror
// chosen at random, weighted by its free slots, and gives it back when it
// ends. Mirrors that fail too often, or answer in a way that rules them out,
// are removed for the rest of the run; they never come back.
//
// Every operation that takes a name acts on the first mirror of that name
// and does nothing for an unknown (or null) name.
class Mirrors : public QObject
{
    Q_OBJECT
public:
    enum MirrorResult { MirrorFound = 0, NoMirrors = 1, AllMirrorsBusy = 2 };
    Q_ENUM(MirrorResult)

    static constexpr int DefaultRetries = 5;
    static constexpr int HttpSlots = 3;

    // The directory of `version` on the mirror whose `url` mirrors.ini
    // lists.
    static QString versionUrl(QString url, int version);

    explicit Mirrors(QObject* parent = nullptr);

    bool initDefault(const QString& path, int version);
    bool initAlpha(const QString& path, int version);
    // Whether the INI file at `path` holds values its reader would decode
    // as stored objects (IniStoredObjects); such a file is not read.
    static bool holdsStoredObjects(const QString& path);
    void setDefaults(QSettings& settings, int version);

    int getRandomMirror(FTPSiteAccessData& out);
    // The mirror named `preferred` when it is listed and has a free slot,
    // else getRandomMirror().
    int getMirrorPreferring(const QString& preferred, FTPSiteAccessData& out);
    void calcUseStats(int& slotsTotal, int& used) const;
    // The most transfers at once over all mirrors (the configured number
    // of download streams); 0, the default: only the slots bound them.
    // Beyond it every mirror counts as busy.
    void setTransferLimit(int limit) { transferLimit = qMax(0, limit); }
    int getMirrorIndex(const QString& name) const;
    void releaseMirror(const QString& name);
    int addMirrorError(const QString& name);
    int removeMirror(const QString& name);

    const QList<FTPSiteAccessData>& getMirrorList() const { return mirrorList; }
    // What a run that has no mirror left says.
    static QString noMirrorsText();
    // The mirrors that were given a transfer, and those struck off, by
    // name, in the order it happened.
    const QStringList& getUsedMirrors() const { return usedMirrors; }
    const QStringList& getRemovedMirrors() const { return removedMirrors; }

signals:
    void fatalError(QString errorMessage, QString code);
    void message(QString message);
    // A slot was given back or a mirror left the list: a download waiting
    // for a slot may get one now, or learn that none is left.
    void availabilityChanged();
    // A mirror that left the list for the rest of the run has no transfer
    // under way any more: at once when it had none, else once the last one
    // gives its slot back. Nothing of the run reads from it after this.
    void mirrorRetired(const QString& url);

private:
    // Whether `used` transfers (calcUseStats()) are as many as allowed.
    bool atTransferLimit(int used) const;
    // One more transfer on `mirror`, handed out as `out`.
    void take(FTPSiteAccessData& mirror, FTPSiteAccessData& out);
    static QList<int> writtenArrayEntries(QSettings& settings, int size);
    // Takes the mirror at `index` out of the list, for the rest of the run.
    void removeAt(int index);

    // The mirrors that left the list with transfers still under way: their
    // URLs and how many.
    struct Leaving
    {
        QString url;
        int transfers = 0;
    };
    QHash<QString, Leaving> leaving;

    QList<FTPSiteAccessData> mirrorList;
    QStringList usedMirrors;
    QStringList removedMirrors;
    bool noMirrorsReported = false;
    int transferLimit = 0;
};
