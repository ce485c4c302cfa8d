#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// The plain files below one release directory, found without following
// links and with names read as the bytes they are. What cannot be published
// as it is (links, devices, names that are not valid UTF-8, the output tree
// itself) is collected as problems rather than left out, so that a release
// never goes out with files missing.
class ReleaseScanner
{
public:
    // Enough of a stat to see that a file is the same and unchanged.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        timespec modified{};

        static Identity of(const struct stat& status);
        bool sameFile(const Identity& other) const
        {
            return device == other.device && inode == other.inode;
        }
        bool unchanged(const Identity& other) const;
    };

    struct File
    {
        QString path;      // below the scanned directory, "/"-separated
        QByteArray source; // the absolute path, in the file-system encoding
        Identity identity;
    };

    // `what` names the directory in messages ("section client"). A directory
    // of the walk that is `output` is a problem: the output tree would be
    // published into itself.
    ReleaseScanner(const QString& dir, const QString& what, const Identity* output);

    // Throws PublishError when the directory itself cannot be read.
    QList<File> scan();
    QStringList getProblems() const { return problems; }

    // Names as they can be shown on a terminal: control characters and
    // bytes that are not UTF-8 as \xHH.
    static QString shown(const QString& name);
    static QString shownBytes(const QByteArray& name);

private:
    void scanDir(const QByteArray& dirPath, const QString& relative, QList<File>* files);

    QString dir;
    QString what;
    const Identity* output;
    QStringList problems;
};
