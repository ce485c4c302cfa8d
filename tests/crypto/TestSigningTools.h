/*
 * Declares the Qt Test suite for the two signing tools; its tests share one temporary directory,
 * deleted with the object.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

// update-keygen and update-sign, run as processes.
class TestSigningTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keygenThenSign();
    void signedFilesPassTheUpdatersCheck();
    void keygenKeepsExistingKeys();
    void usageAndErrors_data();
    void usageAndErrors();

private:
    QTemporaryDir dir;
};
