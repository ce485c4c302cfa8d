#pragma once

#include "crypto/Md5.h"
#include "tasks/WorkerThreads.h"

#include <QByteArray>
#include <QString>

// What the bytes of one published file come to, as the updater checks
// them: their number and MD5 as served, and for a packed file the number
// and MD5 of what the updater's unpacking (GzipStreamReader, zlib's reader,
// whose verdict is the rule) makes of them.
//
// The bytes are given piece by piece as they arrive and nothing is kept:
// a packed file's pieces go through a pipe to a thread that unpacks them
// into a digest, so a file of any size costs a piece and the pipe.
class PublishedFileDigest
{
public:
    explicit PublishedFileDigest(bool packed);
    // Ends the unpacking when finish() was not called.
    ~PublishedFileDigest();
    PublishedFileDigest(const PublishedFileDigest&) = delete;
    PublishedFileDigest& operator=(const PublishedFileDigest&) = delete;

    void addData(const char* data, qint64 size);
    // No more bytes: the unpacking ends. Call once, before the results.
    void finish();

    qint64 size() const { return byteCount; }
    const QByteArray& md5() const { return digest; }
    // For a packed file: whether it unpacked cleanly, and if not why.
    bool unpacked() const { return unpackedCleanly; }
    const QString& unpackProblem() const { return whyNot; }
    qint64 unpackedSize() const { return unpackedCount; }
    const QByteArray& unpackedMd5() const { return unpackedDigest; }

private:
    void startUnpacking();
    // On the thread: unpacks the pipe's bytes, then reads it to its end so
    // that the writer is never left waiting.
    void unpack();

    Md5 servedMd5;
    qint64 byteCount = 0;
    QByteArray digest;
    bool finished = false;

    bool packed;
    int pipeRead = -1;
    int pipeWrite = -1;
    WorkerThreads thread;
    // Written by the thread, read after it is joined.
    Md5 unpackedMd5State;
    qint64 unpackedCount = 0;
    QByteArray unpackedDigest;
    bool unpackedCleanly = false;
    QString whyNot;
};
