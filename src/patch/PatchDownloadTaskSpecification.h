#pragma once

#include "patch/PatchList.h"
#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"
#include "tasks/TaskSpecification.h"
#include "tasks/WorkerThreads.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

class BoundedFetch;
class Configuration;
class Mirrors;
class QNetworkAccessManager;

// The stage between the plan and the downloads that fetches binary patches
// in place of whole files, where the version publishes them: the signed
// list V/<type>.patches (PatchList) is fetched once from one mirror and its
// signature checked under the built-in key; each planned file that the
// list names with the digest and size the product ini gives, and whose
// installed copy is one of the list's bases (size, then MD5), gets its
// patch instead, which must match the list's MD5 and size and is applied
// against the installed copy (PatchApplier) into the session file the
// download would have written. Those files leave the download list; the
// stages after this one see the same session files as after a download.
//
// Patches are an optimization the run never depends on: no list, a list
// that does not verify, a patch that fails to arrive, to match or to apply,
// each only leaves its file (or every file) to be fetched whole, with one
// line in the log, and nothing of it is charged to a mirror.
class PatchDownloadTaskSpecification : public TaskSpecification
{
    Q_OBJECT
public:
    static constexpr int ParallelFetches = 6;
    // A packed file made from a patch is left unpacked in the session
    // directory, and its record in `replaceList` says so.
    PatchDownloadTaskSpecification(QList<FileDownloadSpecification>* downloadList,
                                   QList<FileReplaceSpecification>* replaceList,
                                   QNetworkAccessManager* networkManager, Mirrors* mirrors,
                                   Configuration* configuration, QObject* parent,
                                   double parentProgressRange);
    ~PatchDownloadTaskSpecification() override;

    // After the stage: the files made from patches, and the bytes fetched
    // for them (the list, its signature and the patches).
    int patchedCount() const { return patched; }
    quint64 fetchedBytes() const { return fetched; }

public slots:
    void execute() override;
    void userCanceled() override;
    void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                  bool& downloading) override;

private:
    struct Candidate
    {
        qsizetype download = -1; // its index in the download list
        qsizetype replace = -1;  // a packed file's index in the replace list
        QString basePath;        // the installed copy
        QString sessionName;     // where the result goes in the session
        QString resultMd5;       // of the file as installed
        quint64 resultSize = 0;
        QList<PatchList::Entry> offers;
        PatchList::Entry chosen;
        bool done = false;
    };

    void fetchList();
    void onListFetched();
    bool findCandidates(const QList<PatchList::Entry>& entries);
    void chooseBasesInBackground();
    void fetchNext();
    void onPatchFetched(qsizetype candidate, BoundedFetch* fetch);
    void applyInBackground(qsizetype candidate, const QString& patchPath);
    void onApplied(qsizetype candidate, bool ok, const QString& problem);
    void fallBack(qsizetype candidate, const QString& why);
    void end();
    QString workDir() const;
    // The candidate for download `index`, if the list offers it a patch.
    bool makeCandidate(qsizetype index, const QHash<QString, QList<PatchList::Entry>>& byTarget,
                       const QHash<QString, qsizetype>& packedByKey,
                       const QSet<QString>& sessionNames, Candidate* candidate) const;
    QUrl urlOf(const QString& remotePath) const;

    QList<FileDownloadSpecification>* downloadList;
    QList<FileReplaceSpecification>* replaceList;
    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    Configuration* configuration;
    QString mirrorUrl;
    QString mirrorName;
    BoundedFetch* listFetch = nullptr;
    BoundedFetch* signatureFetch = nullptr;
    QVector<Candidate> candidates;
    qsizetype nextFetch = 0;
    int running = 0;
    int settled = 0;
    int patched = 0;
    quint64 fetched = 0;
    quint64 wholeBytesSaved = 0;
    QList<BoundedFetch*> fetches;
    WorkerThreads work;
};
