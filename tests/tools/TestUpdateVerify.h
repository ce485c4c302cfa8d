#pragma once

#include <QObject>
#include <QTemporaryDir>

// update-verify against versions the tests publish with update-publish and
// serve from disk, from nginx and from mirrors that misbehave on purpose.
class TestUpdateVerify : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void publishedVersionVerifies();
    void damagedVersions_data();
    void damagedVersions();
    void patchListIsChecked_data();
    void patchListIsChecked();
    void everySourceServesTheSamePatchList();
    void linkInTheTreeIsNoPublishedFile();
    void unreachableSources();
    void hostileMirrors_data();
    void hostileMirrors();
    void usageErrors_data();
    void usageErrors();

private:
    QTemporaryDir keys;
    QString otherPrivateKey;
};
