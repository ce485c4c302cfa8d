#pragma once

#include <QObject>
#include <QTemporaryDir>

// The log every run leaves for support: where it goes, what a line holds,
// that it stays bounded, and that it is never written through a link.
class TestSupportLog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void linesAndOutcomeWithoutSecrets();
    void rotatesPastItsBound();
    void neverWritesThroughALink();

private:
    QTemporaryDir cache;
    QByteArray savedCache;
};
