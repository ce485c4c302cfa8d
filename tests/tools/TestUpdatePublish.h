#pragma once

#include <QObject>
#include <QTemporaryDir>

class TestUpdatePublish : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signatureVerifiesWithOpenssl();
    void digestsAndSizesMatchIndependentTools();
    void packedFilesUnpackToTheOriginals();
    void planBuilderReadsExactlyTheRelease();
    void refusals_data();
    void refusals();
    void replaceSwapsTheWholeVersion();

private:
    QTemporaryDir dir;
    QString mirror; // the tree published in initTestCase
    QString publicPem;
};
