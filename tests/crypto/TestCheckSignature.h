/*
 * Declares a Qt Test class in which each slot ending in _data supplies the rows for the slot it is
 * named after. Qt runs init() again before each row, while the temporary directory lasts as long
 * as the test object.
 */
#pragma once

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

class CheckSignatureTaskSpecification;

class TestCheckSignature : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void check_data();
    void check();
    void signalOrder_data();
    void signalOrder();
    void resultIgnoredWhenNotRunning();
    void shortReadFails_data();
    void shortReadFails();
    void largeFile();
    void knownDigestIsNotReadAgain_data();
    void knownDigestIsNotReadAgain();

private:
    // Runs the task to its end and returns its signals, without progress.
    QStringList runTask(CheckSignatureTaskSpecification& task);

    QTemporaryDir dir;
};
