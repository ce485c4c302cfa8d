#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The installation journal's file (InstallJournal), and nothing of what its
// records mean: made exclusively, written at its end one record at a time,
// each synced to disk before append() returns, with room reserved ahead so
// that a disk filling up in between cannot keep a later record out, and
// read back only as a regular file of the process's own user, never
// through a link.
class JournalFile
{
public:
    static const QString FileName;

    JournalFile() = default;
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    static QString pathIn(const QString& dir);
    static bool existsIn(const QString& dir);
    // The whole file (up to a bound), or nothing when there is no regular
    // file of ours under the name.
    static std::optional<QByteArray> read(const QString& dir);

    // Makes the file in `dir`, fails if any entry has its name, writes
    // `first` and puts both the file and its name on the disk.
    bool create(const QString& dir, const QByteArray& first);
    // Opens the file in `dir` to write after `end`, where its last sound
    // record ends: what follows, remains of a torn record, is cleared first,
    // so that nothing written now is ever followed by bytes that read as
    // more records.
    bool reopen(const QString& dir, qint64 end);

    bool isOpen() const { return fd >= 0; }
    QString path() const { return filePath; }
    qint64 getEnd() const { return end; }

    // Writes `record` at the end and syncs it; false when either failed.
    bool append(const QByteArray& record);
    // The two halves of append(), for a writer on another thread: writes
    // and syncs `record` at `offset`, touching nothing but the file, within
    // room reserved before; then, back on the owner's thread, the end moves
    // behind it.
    bool writeAndSyncAt(const QByteArray& record, qint64 offset) const;
    void appended(qint64 size);
    // Makes sure the file has room up to `size` bytes.
    bool reserve(qint64 size);

    void close();
    // Closes and removes the file, and syncs its directory.
    bool remove();
    static bool removeIn(const QString& dir);

private:
    bool writeAt(const char* data, qint64 size, qint64 offset) const;

    int fd = -1;
    QString filePath;
    QString dir;
    qint64 end = 0;
    qint64 reserved = 0;
};
