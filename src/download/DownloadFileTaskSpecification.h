#pragma once

#include "plan/FileDownloadSpecification.h"
#include "tasks/ComposedTaskSpecification.h"

class CheckSignatureTaskSpecification;
class Configuration;
class DownloadTaskSpecification;
class Mirrors;
class QNetworkAccessManager;

// Fetches one file of the plan into the session directory and checks its
// MD5 sum. A file that fails the check costs the mirror that served it and
// is fetched again from another, as long as mirrors remain.
class DownloadFileTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    DownloadFileTaskSpecification(const FileDownloadSpecification& file,
                                  QNetworkAccessManager* networkManager, Mirrors* mirrors,
                                  Configuration* configuration, QObject* parent,
                                  double parentProgressRange);

    QString remotePath() const { return remotePathOf(section, fileName); }
    // Where a file of `section` is requested, below the version directory.
    static QString remotePathOf(const QString& section, const QString& fileName);
    QString localPath() const;

public slots:
    void execute() override;
    void reset() override;

protected slots:
    void onSigCheckDone(bool pass, CheckSignatureTaskSpecification* task);

private:
    void makeSubtasksAndStart();

    QString section;
    QString fileName;
    QString md5;
    quint64 size;
    bool sizeKnown;
    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    Configuration* configuration;
    DownloadTaskSpecification* downloadTask = nullptr;
};
