#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// Where each key of a product ini stands, taken from the file's bytes with
// the line rules of the INI settings reader.
//
// The reader alone cannot say where a key was written: it files a key that
// stands before the first section (or in a "[General]" section) under the
// top level, and a top-level key holding "/" then reads exactly like a key
// of a section ("delete/a=" at the top is "a" in "[delete]"). A section
// whose name holds "/" reads like a shorter section with longer keys. The
// scan keeps what was written, so such keys can be recognised; the reader
// still supplies the values. Callers compare the scan's keys with the
// reader's (readerKeys()) and refuse a file on which the two disagree.
class ProductIniLayout
{
public:
    struct Key
    {
        // The section as the reader names it; empty at the top level.
        QString section;
        // The key as the reader unescapes it.
        QString name;
        bool topLevel = false;
        // The key as the reader lists it from the root.
        QString fullKey() const;
    };

    static ProductIniLayout scan(const QByteArray& data);

    // In the order written; a key written twice appears twice.
    const QList<Key>& getKeys() const { return keys; }
    // The full keys the reader should list for this file.
    QSet<QString> readerKeys() const;
    QSet<QString> topLevelKeys() const;

private:
    void readKeys(const QByteArray& stretch, const QString& section, bool topLevel);

    QList<Key> keys;
};
