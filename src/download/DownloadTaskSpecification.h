#pragma once

#include "download/FTPSiteAccessData.h"
#include "tasks/TaskSpecification.h"

#include <QFile>

class Mirrors;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches one file over HTTP from a mirror with a free slot into a local
// file, streaming the body in small pieces. Every failed transfer (network
// error, any status but 200, write error, time-out) is charged to the mirror
// and the download starts again from an empty file on a freshly chosen
// mirror; only an empty mirror list ends the task with an error. The content
// itself is not checked here.
//
// timeTick() is also the clock of the time-out: a transfer that delivers no
// data for more than the mirror's timeoutTicks ticks is restarted.
class DownloadTaskSpecification : public TaskSpecification
{
    Q_OBJECT
public:
    DownloadTaskSpecification(QNetworkAccessManager* networkManager, Mirrors* mirrors,
                              const QString& remotePath, const QString& localPath,
                              qint64 expectedSize, QObject* parent, double parentProgressRange);
    ~DownloadTaskSpecification() override;

    // After a finished transfer, still names the mirror that served the file.
    const FTPSiteAccessData& getMirror() const { return mirror; }
    int getRetryCount() const { return retryCount; }
    qint64 getExpectedSize() const { return expectedSize; }

public slots:
    void execute() override;
    void reset() override;
    void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                  bool& downloading) override;
    void userCanceled() override;
    virtual void downloadFinished();

protected slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onReadyRead();
    void onDownloadFinished();
    void onMetaDataChanged();
    void onOtherDownloadFinished(QNetworkReply* finishedReply);

protected:
    void startDownload();
    bool readData();
    void errorRetry(const QString& text);
    void resetDownload();

private:
    static constexpr qint64 PieceSize = 4096;

    QString requestUrl() const;
    void releaseSlot();
    void dropReply();

    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    QNetworkReply* reply = nullptr;
    int idleTicks = 0;
    QString remotePath;
    QFile file;
    int retryCount = 0;
    qint64 bytesAtLastTick = 0;
    qint64 expectedSize;
    qint64 initialExpectedSize;
    qint64 bytesWritten = 0;
    FTPSiteAccessData mirror;
    // Whether this task holds one of mirror's slots right now. The name alone
    // cannot tell: it outlives the slot after a finished transfer.
    bool slotHeld = false;
};
