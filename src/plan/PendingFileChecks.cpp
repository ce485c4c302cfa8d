#include "plan/PendingFileChecks.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

bool PendingFileChecks::mayWait(const PlanFileChecks::Check& check)
{
    if (check.deleteEntry || check.size < Threshold)
        return false;
    const QFileInfo installed(check.installedPath);
    return installed.isFile() && quint64(installed.size()) == check.size;
}

PendingFileChecks::PendingFileChecks(QList<Entry> entries)
    : list(std::move(entries))
    , unfinished(list.size())
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.check.size > b.check.size; });
    for (Entry& entry : list)
        entry.check.stop = &stopping;
}

PendingFileChecks::~PendingFileChecks()
{
    stop();
    threads.joinAll();
}

void PendingFileChecks::start(int threads)
{
    // Taken here, once: the threads must never detach the list.
    Entry* const items = list.data();
    const qsizetype count = list.size();
    const qsizetype wanted = std::min<qsizetype>(std::max(1, threads), count);
    const auto work = [this, items, count] {
        for (qsizetype i = next++; i < count; i = next++) {
            PlanFileChecks::runOne(items[i].check);
            checkEnded();
        }
    };
    qsizetype started = 0;
    while (started < wanted && this->threads.start(work))
        ++started;
    if (started == 0)
        work();
}

void PendingFileChecks::checkEnded()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (--unfinished > 0 || !context)
        return;
    QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
    context = nullptr;
    done = nullptr;
}

void PendingFileChecks::whenFinished(QObject* context, std::function<void()> done)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (unfinished == 0) {
        QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
        return;
    }
    this->context = context;
    this->done = std::move(done);
}

void PendingFileChecks::forget()
{
    const std::lock_guard<std::mutex> lock(mutex);
    context = nullptr;
    done = nullptr;
}

void PendingFileChecks::stop()
{
    stopping = true;
}
