#pragma once

#include "plan/FileDownloadSpecification.h"
#include "tasks/ComposedTaskSpecification.h"

#include <QList>

class Configuration;
class Mirrors;
class QNetworkAccessManager;

// Fetches every file of the plan's download list into the session
// directory, as many at once as the configured number of streams, each with
// its checksum verified. Reports the planned size of all files as the run's
// download total from the start.
//
// A file whose transfer has ended no longer takes a stream while its
// checksum is verified: twice as many files as streams may be under way,
// and the mirrors hand out no more transfers at once than there are
// streams (Mirrors::setTransferLimit). The check of a large file takes
// about as long as its transfer, and on a machine whose cores are all busy
// longer, so holding the stream meanwhile would leave it idle.
class DownloadFileListTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT
public:
    DownloadFileListTaskSpecification(QList<FileDownloadSpecification>* fileList,
                                      QNetworkAccessManager* networkManager, Mirrors* mirrors,
                                      Configuration* configuration, QObject* parent,
                                      double parentProgressRange);

    quint64 getTotalBytes() const { return totalBytes; }
    bool makeSubDirs();

public slots:
    void execute() override;
    void reset() override;
    void timeTick(quint64& downloadDone, quint64& downloadTotal, quint64& speed,
                  bool& downloading) override;

private:
    // Files under way at once for `streams` streams.
    static int filesUnderWay(int streams) { return 2 * qMax(1, streams); }
    void makeSubtasksAndStart();
    void forgetEndedFigures();

    QList<FileDownloadSpecification>* fileList;
    QNetworkAccessManager* networkManager;
    Mirrors* mirrors;
    Configuration* configuration;
    quint64 totalBytes = 0;
    // A file that has ended reports the same figures at every tick after
    // the first one (which still carries its last bytes as speed), so its
    // figures are kept here instead of being asked for again: a tick then
    // costs as much as the transfers running, not the files planned.
    qsizetype endedTicked = 0;
    quint64 endedDone = 0;
};
