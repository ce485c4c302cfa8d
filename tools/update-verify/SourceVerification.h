#pragma once

#include "PublishedFilesCheck.h"

#include "patch/PatchList.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class MirrorSource;
class SignedListCheck;
class VerifyingKey;

// The whole check of one source: its product ini and signature
// (SignedListCheck), the product ini as the updater's plan builder takes it
// (ProductIniChecks), then every file it lists (PublishedFilesCheck). A
// product ini that does not verify, or that the updater would refuse, ends
// the check there, as it ends an update.
//
// Then the patch list, when the version has one: its signature (a second
// SignedListCheck), its form (PatchList), every line naming a plain file of
// the product ini with the product ini's MD5 and size as its result, and
// every patch it names fetched within its listed size, with its MD5. In a
// mirror tree on disk, the patches that passed are also applied to their
// bases in the tree's other versions (PatchApplyCheck); a web mirror
// holds no base files of its own.
class SourceVerification : public QObject
{
    Q_OBJECT
public:
    SourceVerification(MirrorSource* source, const VerifyingKey& key, const QString& updateType,
                       QObject* parent = nullptr);

    void start();

    MirrorSource* getSource() const { return source; }
    const SignedListCheck& productIni() const { return *ini; }
    // The patch list as served: empty when the source has none or was not
    // asked for it (its product ini failed).
    QByteArray patchListServed() const;
    // After finished(): whether the source was reached at all, and why not.
    bool reached() const;
    QString whyUnreached() const;
    // Every problem found, "PATH: what", in the order found; more may be
    // added by the caller (a comparison with other sources).
    const QStringList& problems() const { return found; }
    void addProblem(const QString& problem) { found << problem; }
    qsizetype filesVerified() const { return fileCount; }
    quint64 bytesVerified() const { return byteCount; }

signals:
    void finished();

private:
    void productIniRead();
    void filesChecked();
    void patchListRead();
    // The problems of the patch list's lines; the patch files to fetch.
    QList<PublishedFilesCheck::File> checkPatchLines(const QByteArray& list);
    void patchesChecked();

    MirrorSource* source;
    const VerifyingKey& key;
    QString updateType;
    SignedListCheck* ini;
    PublishedFilesCheck* files = nullptr;
    SignedListCheck* patchList = nullptr;
    PublishedFilesCheck* patches = nullptr;
    QList<PatchList::Entry> patchEntries;
    // Patch path -> its index among the patch files fetched.
    QHash<QString, qsizetype> patchIndex;
    // SECTION/PATH -> MD5, size of every file of the product ini as
    // installed (a packed one by what it unpacks to).
    QHash<QString, QPair<QString, quint64>> installedFiles;
    QStringList found;
    qsizetype fileCount = 0;
    quint64 byteCount = 0;
};
