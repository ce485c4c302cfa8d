/*
 * Declares a Qt Test case whose _data slots supply rows to the like-named tests.
 */
#pragma once

#include <QObject>

class TestFastFileOps : public QObject
{
    Q_OBJECT
private slots:
    void createDir_data();
    void createDir();
    void deleteFile_data();
    void deleteFile();
    void rename_data();
    void rename();
    void nullJournalRecordsNothing();
};
