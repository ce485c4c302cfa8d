#pragma once

#include "tasks/ASyncTaskSpecification.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Checks one downloaded or installed file on a pool thread (CheckSigFunc)
// and announces the result with checkDone() before the task ends, so that a
// parent can react to a failure (drop a mirror, retry) before it sees the
// end. With cancelOnFailure false a failed check ends the task Finished and
// never cancels the parent by itself.
class CheckSignatureTaskSpecification : public ASyncTaskSpecification
{
    Q_OBJECT
public:
    // An empty md5Sum selects the check against the file's .sig.
    CheckSignatureTaskSpecification(QString filePath, QString md5Sum, bool cancelOnFailure,
                                    QObject* parent, double parentProgressRange);

    // The file's MD5 digest, as its writer computed it, filled in before this
    // task starts; the check then compares it without reading the file, at
    // once rather than on a pool thread: on a machine whose cores are all
    // busy, each hand-over to a thread and back waits for a turn on a core.
    // Left empty, the file is read.
    void useKnownDigest(std::shared_ptr<const QByteArray> digest)
    {
        knownDigest = std::move(digest);
    }

    const QString& getFilePath() const { return filePath; }
    const QString& getMd5Sum() const { return md5Sum; }
    bool getCancelOnFailure() const { return cancelOnFailure; }

public slots:
    void execute() override;

signals:
    void checkDone(bool pass, CheckSignatureTaskSpecification* task);

protected:
    ASyncFunc* createFunction() override;
    void runDone(bool pass) override;

private:
    QString filePath;
    QString md5Sum;
    bool cancelOnFailure;
    std::shared_ptr<const QByteArray> knownDigest;
};
