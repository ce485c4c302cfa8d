#pragma once

#include "download/FTPSiteAccessData.h"
#include "tasks/TaskSpecification.h"

#include <QFile>
#include <QList>

class Mirrors;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Fetches one file over HTTP from a mirror with a free slot into a local
// file, streaming the body in small pieces. Every failed transfer (network
// error, any status but 200, more bytes than the size limit, time-out) is
// charged to the mirror and the download starts again from an empty file on
// a freshly chosen mirror; only an empty mirror list ends the task with an
// error. A failure to store the bytes is local: it costs no mirror and ends
// the task with an error. The content itself is not checked here.
//
// The file's name is used as a name: it is put into the URL as path
// segments below the mirror's version directory, and a name with empty,
// "." or ".." segments is refused.
//
// A download that finds every slot taken waits, without a transfer, until
// the mirror list reports a slot given back or a mirror gone.
//
// Requests go through the access object of the mirror's server (see
// MirrorNetwork), made like the shared one, and at most ReadBufferSize
// bytes wait in memory between the network and the file.
//
// timeTick() is also the clock of the time-outs: a transfer that delivers no
// data for more than the mirror's timeoutTicks ticks is restarted, and so is
// one that trickles, delivering fewer than MinBytesPerTimeout bytes over the
// last timeoutTicks + 1 ticks. The floor is about 256 bytes a second: far
// below any mirror worth waiting for, so an honest slow one still gets its
// files through, while one that sends a byte now and then cannot hold a
// slot for ever.
class DownloadTaskSpecification : public TaskSpecification
{
    Q_OBJECT
public:
    static constexpr qint64 MinBytesPerTimeout = 4096;

    DownloadTaskSpecification(QNetworkAccessManager* networkManager, Mirrors* mirrors,
                              const QString& remotePath, const QString& localPath,
                              qint64 expectedSize, QObject* parent, double parentProgressRange);
    ~DownloadTaskSpecification() override;

    // After a finished transfer, still names the mirror that served the file.
    const FTPSiteAccessData& getMirror() const { return mirror; }
    // After a finished transfer: what it fetched was rejected (it failed its
    // digest), so the mirror that sent it is struck off for the rest of the
    // run, as for an answer other than 200.
    void rejectBody();
    int getRetryCount() const { return retryCount; }
    qint64 getExpectedSize() const { return expectedSize; }
    // The most bytes a mirror may send for this file; -1 for no bound. A
    // known expected size is the limit unless another one is set.
    void setSizeLimit(qint64 limit) { sizeLimit = limit; }
    // Fetch from this mirror when it has a free slot (the signature from
    // the mirror that sent its file); otherwise from one chosen at random.
    void setPreferredMirror(const QString& name) { preferredMirror = name; }
    qint64 getSizeLimit() const { return sizeLimit; }

    // The URL of `remotePath` below a mirror's version directory
    // `versionUrl` (Mirrors::versionUrl()), as every transfer requests it.
    static QUrl urlFor(const QString& versionUrl, const QString& remotePath);
    // Whether `remotePath` stays below the version directory.
    static bool isValidRemotePath(const QString& remotePath);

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
    void onMirrorAvailabilityChanged();

protected:
    void startDownload();
    bool readData();
    void errorRetry(const QString& text);
    // Storing the bytes failed: not the mirror's fault, and not worth a
    // retry that would only fail again.
    void localFailure(const QString& text, const QString& code);
    // Closes and removes the file of a transfer that did not end.
    void discardPartialFile();
    void removeWrittenFile();
    // localFailure() for a write or close that failed with `errorNumber`.
    void saveFailure(int errorNumber);
    void resetDownload();

private:
    // The body moves from the reply to the file in pieces of at most this
    // size, and the reply holds at most ReadBufferSize bytes that have not
    // been taken yet: the network thread waits rather than letting a fast
    // mirror fill this process's memory.
    static constexpr qint64 PieceSize = 64 * 1024;
    static constexpr qint64 ReadBufferSize = 256 * 1024;

    bool isValidRemotePath() const;
    // Records this tick's byte count; true when the transfer trickles.
    bool isTrickling();
    QUrl requestUrl() const;
    // The URL as the log shows it.
    QString displayUrl() const;
    // What a failed transfer of the current reply says: file, mirror, why.
    QString networkFailureText() const;
    // Why the bytes could not be stored; `errorNumber` is the errno value
    // the failing call left, 0 when unknown.
    QString saveErrorText(int errorNumber) const;
    void stopWaiting();
    void releaseSlot();
    void dropReply();

    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    QNetworkReply* reply = nullptr;
    int idleTicks = 0;
    // bytesWritten at the start of the transfer and at each tick since,
    // the last timeoutTicks + 2 of them.
    QList<qint64> recentBytes;
    QString remotePath;
    QFile file;
    int retryCount = 0;
    qint64 bytesAtLastTick = 0;
    qint64 expectedSize;
    qint64 initialExpectedSize;
    qint64 bytesWritten = 0;
    QString preferredMirror;
    qint64 sizeLimit;
    FTPSiteAccessData mirror;
    // Whether this task holds one of mirror's slots right now. The name alone
    // cannot tell: it outlives the slot after a finished transfer.
    bool slotHeld = false;
    // Waiting for the mirror list to report a change. Wakes are queued, so
    // one may arrive after the wait has ended; this tells it to do nothing.
    bool waitingForSlot = false;
};
