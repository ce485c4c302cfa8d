#pragma once

#include "crypto/Md5.h"

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

// The MD5 digest of a stream of bytes, computed on a thread of its own
// while the caller produces the next ones: for a writer whose own work
// (unpacking) takes about as long as the digest, which then costs no time.
// At most a few pieces wait for the thread, so memory stays flat; without a
// thread (the system refused one) the pieces are hashed as they come.
class BackgroundMd5
{
public:
    BackgroundMd5();
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    // Copies the bytes; waits while the thread is that far behind.
    void addData(const char* data, std::size_t size);
    // The digest of everything added (16 bytes); once only.
    QByteArray result();

private:
    void work();
    void stop();

    static constexpr std::size_t MaxWaiting = 8;

    Md5 md5;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> waiting;
    bool ending = false;
    std::thread thread;
};
