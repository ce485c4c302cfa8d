#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of a few kilobytes, mounted for the test at a fresh
// temporary directory and unmounted again when the object goes: a disk that
// really fills up. Needs the right to mount (root on Linux); check isValid()
// and skip with errorString() otherwise.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isValid() const { return mounted; }
    QString errorString() const { return error; }
    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString error;
};
