#pragma once

#include "app/Configuration.h"
#include "plan/FileSpecifications.h"
#include "tasks/TaskSpecification.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The plan builder against real installation and session trees: an
// installation root at <tmp>/Client.app/Contents/MacOS/ (so that the
// "../" of "bin_macosx" files stays inside the temporary tree) and a
// session directory <tmp>/session holding the product ini.
class TestPlanBuilder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void signatureChecks_data();
    void signatureChecks();
    void readerForms_data();
    void readerForms();
    void sizes_data();
    void sizes();
    void filesLargerThanAnyDiskDoNotFit();
    void noFiles_data();
    void noFiles();
    void invalidLine_data();
    void invalidLine();
    void sessionFileConflicts_data();
    void sessionFileConflicts();
    void reservedNames_data();
    void reservedNames();
    void installTargets_data();
    void installTargets();
    void progressCountsEveryEntry();
    void textsAreTranslatedInOwnContext();
    void thousandsOfEntries();
    void staleResultIsDroppedAndRerunStartsEmpty();
    void taskDeletedWhileWorkerWrites();

private:
    void writeIni(const QByteArray& content);
    // "i:path" lies below the installation root, "s:path" below the session
    // directory; a path ending in "/" is made a directory.
    void writeFiles(const QMap<QString, QByteArray>& files);
    QString fixturePath(const QString& taggedPath) const;
    // Runs one plan-building task to its end; the task's signals as lines.
    QStringList runBuilder();
    void checkPlanRow();

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    QString session;
    Configuration config;
    FileSpecifications plan;
    TaskSpecification::TaskState endState = TaskSpecification::NotStarted;
};
