#pragma once

#include "tasks/ComposedTaskSpecification.h"

class CheckSignatureTaskSpecification;
class DownloadTaskSpecification;
class Configuration;
class Mirrors;
class QNetworkAccessManager;

// Fetches the product ini of the target version and its signature into the
// session directory and checks the signature. Files left by an earlier run
// of the same session are checked first instead of being fetched; a failed
// check fetches both again from freshly chosen mirrors, until a check passes
// or too many have failed.
class IniDownloadTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    static constexpr int MaxFailedChecks = 1000;
    // Far above any real product ini or signature.
    static constexpr qint64 MaxIniSize = 16 * 1024 * 1024;
    static constexpr qint64 MaxSignatureSize = 64 * 1024;

    IniDownloadTaskSpecification(QNetworkAccessManager* networkManager, Mirrors* mirrors,
                                 Configuration* configuration, QObject* parent,
                                 double parentProgressRange);

    int getFailedChecks() const { return failedChecks; }
    QString remoteIniName() const;
    QString localIniPath() const;

public slots:
    void execute() override;
    void reset() override;

protected slots:
    void onSigCheckDone(bool pass, CheckSignatureTaskSpecification* task);

private:
    void makeSubtasksAndStart();
    DownloadTaskSpecification* addDownload(const QString& remote, const QString& local,
                                           qint64 sizeLimit);
    // A product ini that did not verify costs the mirror that sent it and
    // its signature one failure, as a broken transfer does: a mirror that
    // keeps sending one is dropped after its retries, and a run with only
    // such mirrors ends for want of mirrors, long before the bound on
    // checks. A pair from two mirrors costs nobody.
    void chargeServingMirrors();
    QString localIniSignaturePath() const;
    static QByteArray readSignature(const QString& path);

    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    Configuration* configuration;
    int failedChecks = 0;
    // The mirrors that sent this round's files; empty for a file the
    // session already had.
    QString iniMirror;
    QString signatureMirror;
    // The signature the resumed session had, before it was fetched again;
    // empty when the product ini is fetched in this round.
    QByteArray sessionSignature;
    // The version was published again since the session began.
    bool replaced = false;
};
