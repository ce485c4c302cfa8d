#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of a few kilobytes, mounted for the test at a fresh
// temporary directory (or at a directory the test names) and unmounted again
// when the object goes: a disk that really fills up. Needs the right to
// mount (root on Linux); check isValid() and skip with errorString()
// otherwise.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes);
    // Mounted over the existing directory `at`, which must outlive it.
    SmallDisk(qint64 bytes, const QString& at);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isValid() const { return mounted; }
    QString errorString() const { return error; }
    QString path() const { return mountPath; }
    QString filePath(const QString& name) const { return mountPath + QLatin1Char('/') + name; }

    // A new size for the mounted file system, its files kept: what a user
    // who makes room gets. False when the system refuses (for one, a size
    // below what the files already take).
    bool resize(qint64 bytes);
    // The bytes its files take now, in whole pages.
    qint64 usedBytes() const;

private:
    void mount(qint64 bytes);

    QTemporaryDir dir;
    QString mountPath;
    bool mounted = false;
    QString error;
};
