#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QTemporaryDir>

class TestUpdateIniData : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void filenameIsAbsoluteInInstallationRoot();
    void modifyThenGetRoundTrip();
    void recordValidity_data();
    void recordValidity();
    void recordOfDeletedDirectoryStaysInFile();
    void cleanupKeepsOtherGroups();
    void onlyOwnSessionDirectoriesAreHonoured_data();
    void onlyOwnSessionDirectoriesAreHonoured();
    void damagedFileReadsAsNoRecord_data();
    void damagedFileReadsAsNoRecord();
    void interruptedWriteIsSweptByTheNext();

private:
    QString makeSessionDir(const QString& name);

    // A fresh installation root and a fresh system temp dir per test, so
    // that session directories and settings caches never carry over.
    QScopedPointer<QTemporaryDir> root;
    QScopedPointer<QTemporaryDir> temp;
    QByteArray savedTmpDir;
    QString savedCurrentDir;
};
