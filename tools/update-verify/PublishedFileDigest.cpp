#include "PublishedFileDigest.h"

#include "fileops/GzipStreamReader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

void closeOnce(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PublishedFileDigest::PublishedFileDigest(bool packed)
    : packed(packed)
{
    if (packed)
        startUnpacking();
}

PublishedFileDigest::~PublishedFileDigest()
{
    if (!finished)
        finish();
}

void PublishedFileDigest::startUnpacking()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        whyNot = QStringLiteral("could not unpack: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    pipeRead = ends[0];
    pipeWrite = ends[1];
    if (!thread.start([this] { unpack(); })) {
        whyNot = QStringLiteral("could not unpack: no thread");
        closeOnce(pipeRead);
        closeOnce(pipeWrite);
    }
}

void PublishedFileDigest::unpack()
{
    const auto sink = [this](const char* data, std::size_t size) {
        unpackedMd5State.addData(QByteArrayView(data, qsizetype(size)));
        unpackedCount += qint64(size);
        return true;
    };
    int reason = 0;
    unpackedCleanly = GzipStreamReader::unpack(pipeRead, false, sink, reason);
    if (unpackedCleanly)
        unpackedDigest = unpackedMd5State.result();
    else
        whyNot = reason == 0 ? QStringLiteral("does not unpack: damaged or truncated gzip data")
                             : QStringLiteral("could not unpack: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(reason)));
    char rest[4096];
    for (;;) {
        const ssize_t n = ::read(pipeRead, rest, sizeof rest);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break;
    }
    closeOnce(pipeRead);
}

void PublishedFileDigest::addData(const char* data, qint64 size)
{
    servedMd5.addData(QByteArrayView(data, qsizetype(size)));
    byteCount += size;
    qint64 written = 0;
    while (pipeWrite >= 0 && written < size) {
        const ssize_t n = ::write(pipeWrite, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The thread reads to the end, so this is no normal way.
            closeOnce(pipeWrite);
            break;
        }
        written += n;
    }
}

void PublishedFileDigest::finish()
{
    finished = true;
    digest = servedMd5.result();
    closeOnce(pipeWrite);
    thread.joinAll();
    // The thread closed its end; one that never started left it to here.
    closeOnce(pipeRead);
}
