#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <utility>

// Moves the large files of a plan's list to its front, largest first, and
// leaves the others in their order behind them. Files are installed two at
// a time and fetched a few at a time: a large file near the end of the
// list would keep one slot busy long after the others ran out of work, so
// the installation or the downloads would end with a single file going.
// Starting the largest first lets the small ones fill the other slots
// meanwhile. Files below the threshold take milliseconds each; where they
// stand changes nothing, so they keep the reader's order, and only the few
// large ones are tracked.
class LargestFirst
{
public:
    static constexpr quint64 Threshold = quint64(1) << 20;

    // Called in index order as the list grows, with the file's work in bytes.
    void note(qsizetype index, quint64 size)
    {
        if (size >= Threshold)
            large.append({size, index});
    }

    template <typename T> void apply(QList<T>& list) const
    {
        if (large.isEmpty())
            return;
        QList<std::pair<quint64, qsizetype>> bySize = large;
        std::stable_sort(bySize.begin(), bySize.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        QList<T> front;
        front.reserve(bySize.size());
        for (const auto& entry : bySize)
            front.append(std::move(list[entry.second]));
        // The others move back over the gaps, from the end, keeping order.
        qsizetype write = list.size() - 1;
        qsizetype next = large.size() - 1;
        for (qsizetype read = list.size() - 1; read >= 0; --read) {
            if (next >= 0 && large.at(next).second == read) {
                --next;
                continue;
            }
            if (write != read)
                list[write] = std::move(list[read]);
            --write;
        }
        for (qsizetype i = 0; i < front.size(); ++i)
            list[i] = std::move(front[i]);
    }

private:
    // Size and index, in index order.
    QList<std::pair<quint64, qsizetype>> large;
};
