#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <iterator>

// A list of paths packed into bytes, for the lists that grow with the
// number of files: the deletions of an update of 100,000 files (the
// product ini's obsolete files and the old copies put aside) take about a
// megabyte instead of ten. Each path is kept as how much it shares with the
// one before it and the rest; every few paths one is kept whole, so that
// any path reads back after a few others. A path reads back as it went in;
// paths are never null.
//
// The same bytes are the journal's form of the list (JournalCodec), so a
// commit record is written without another copy.
class PackedPathList
{
public:
    PackedPathList() = default;
    PackedPathList(std::initializer_list<QString> paths);
    explicit PackedPathList(const QStringList& paths);

    void append(const QString& path);
    PackedPathList& operator<<(const QString& path)
    {
        append(path);
        return *this;
    }
    QString at(qsizetype i) const;
    QString first() const { return at(0); }
    QString last() const { return lastPath; }
    qsizetype size() const { return count; }
    bool isEmpty() const { return count == 0; }
    bool contains(const QString& path) const;
    void clear() { *this = PackedPathList(); }
    QStringList toList() const;

    bool operator==(const PackedPathList& other) const
    {
        return count == other.count && bytes == other.bytes;
    }
    bool operator!=(const PackedPathList& other) const { return !(*this == other); }

    // The paths in order, each decoded from the one before.
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = const QString*;
        using reference = const QString&;

        const QString& operator*() const { return current; }
        const QString* operator->() const { return &current; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return index == other.index; }
        bool operator!=(const const_iterator& other) const { return index != other.index; }

    private:
        friend class PackedPathList;
        const_iterator(const PackedPathList* list, qsizetype index);
        void decode();

        const PackedPathList* list = nullptr;
        qsizetype index = 0;
        qsizetype offset = 0;
        QString current;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count); }

    // The list's bytes, and a list read back from them; false when `bytes`
    // are not `paths` paths written by append().
    const QByteArray& encoded() const { return bytes; }
    static bool fromEncoded(const QByteArray& bytes, quint64 paths, PackedPathList* list);

private:
    static constexpr qsizetype RestartEvery = 16;

    QByteArray bytes;
    // Where every RestartEvery-th path starts.
    QList<qsizetype> restarts;
    qsizetype count = 0;
    QString lastPath;
};
