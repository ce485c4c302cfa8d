#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// A product ini read as the INI settings reader reads it (the publisher
// writes it with that reader), line rules, escapes and order included, but
// in one pass over the file's bytes and compactly: a value is kept as
// where it stands in the file and decoded when asked for, so a manifest
// of 100,000 files costs little more than its bytes and its keys.
//
// It also keeps what the settings reader forgets, where each key was
// written: the settings reader files a key that stands before the first
// section (or in a "[General]" section) under the top level, and a
// top-level key holding "/" then reads exactly like a key of a section
// ("delete/a=" at the top is "a" in "[delete]").
//
// Keys of sections are listed in the settings reader's order: sections by
// name, keys by name within each (UTF-16 order); a key written twice is
// listed once, with the value written last.
class ProductIniReader
{
public:
    // One key line: 40 bytes besides its name, a product ini of 100,000
    // files holds that many.
    struct Entry
    {
        // The key as the settings reader unescapes it.
        QString name;
        // Where the value stands in the file.
        quint32 valueStart = 0;
        quint32 valueLength = 0;
        // The section, by its number in the reader (section()).
        quint32 sectionIndex = 0;
        bool topLevel = false;
    };

    // How the settings reader takes a value.
    enum ValueKind {
        Text,
        // Pieces separated by commas outside quotes: not text (read as
        // text it is empty).
        List,
        // Text, or a piece of a list, starting with "@" once unescaped,
        // which the settings reader decodes as a stored object; never part
        // of a product ini.
        StoredObject,
    };

    // A file of 4 GiB or more (no product ini comes near) holds no keys.
    explicit ProductIniReader(const QByteArray& data);

    // Every key line in the order written, top level included; a key
    // written twice appears twice.
    const QList<Entry>& getWritten() const { return written; }
    // The keys of sections in the settings reader's order, as indexes into
    // getWritten() of the lines whose values it keeps.
    const QList<qsizetype>& getListed() const { return listed; }
    const Entry& listedAt(qsizetype i) const { return written.at(listed.at(i)); }
    // Where the settings reader takes the value of the written key `i`
    // from: the line of the same key written last.
    qsizetype keptLineOf(qsizetype i) const;

    // The value as the settings reader gives it as text: a List reads as
    // empty text; a StoredObject is not decoded, its text is returned as
    // it stands.
    QString value(const Entry& entry, ValueKind* kind = nullptr) const;
    // The section as the settings reader names it; empty at the top level.
    const QString& section(const Entry& entry) const { return sections.at(entry.sectionIndex); }
    // The key as the settings reader lists it from the root.
    QString fullKey(const Entry& entry) const;
    // The 1-based number of the physical line on which `entry` starts.
    int lineOf(const Entry& entry) const;

    // Full keys written both at the top level and in a section; which
    // line a value comes from is then not certain. In the order written.
    QStringList keysAtBothLevels() const;

private:
    void readKeys(QByteArrayView stretch, qsizetype offset, quint32 section, bool topLevel);
    quint32 sectionNumber(const QString& name);
    void listInReaderOrder();

    QByteArray data;
    QList<Entry> written;
    // Every section name once; the first is the top level's, empty.
    QStringList sections{QString()};
    QHash<QString, quint32> sectionNumbers;
    QList<qsizetype> listed;
    // For each written line of a section, the index in `written` of the
    // line the reader keeps for its key; -1 for the top level.
    QList<qsizetype> kept;
};

// Its members move as bytes: a growing list of entries is reallocated in
// place instead of copied beside itself.
Q_DECLARE_TYPEINFO(ProductIniReader::Entry, Q_RELOCATABLE_TYPE);
