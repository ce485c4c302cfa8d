#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// An rsync daemon in the foreground on a loopback port, serving one
// directory read-only as the module "release". Started as root, it reads
// the tree as nobody, so the tree must be world-readable. Stopped on
// destruction.
class RsyncDaemon
{
public:
    explicit RsyncDaemon(const QString& root);
    ~RsyncDaemon();

    bool start(QString* error);
    void stop();
    // rsync://127.0.0.1:PORT/release/
    QString url() const;

private:
    QString root;
    quint16 port = 0;
    QTemporaryDir dir;
    QProcess process;
};
