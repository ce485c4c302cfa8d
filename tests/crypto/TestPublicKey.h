#pragma once

#include <QObject>
#include <QTemporaryDir>

// The key built into the program and the build step that embeds it.
class TestPublicKey : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void builtInKeyIsTheTrustedKeyFile();
    void builtInKeyIsA1024BitPublicKey();
    void devKeyPairBelongsTogether();
    void embedStep_data();
    void embedStep();

private:
    QTemporaryDir dir;
};
